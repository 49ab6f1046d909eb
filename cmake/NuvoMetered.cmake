# nuvo_metered(<target>): compiles <target>'s sources through the metering pass plugin
# and links the metering runtime. Placeholder until the pass plugin lands: it only links.
function(nuvo_metered target)
endfunction()
