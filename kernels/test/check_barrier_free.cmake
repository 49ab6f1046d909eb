# The link step of a simulated-device module marks exactly the kernels whose code uses no
# barrier or warp operation as barrier-free (kernels/test/patterns.cu).
#   cmake -DPRELINK=<module>_prelink.cpp -P check_barrier_free.cmake
file(READ ${PRELINK} text)
foreach(k sgemm_plain builtins)
  if(NOT text MATCHES "nuvo_sim_barrier_free_${k} = 1")
    message(FATAL_ERROR "${k} uses no block primitive but is not marked barrier-free")
  endif()
endforeach()
# Barriers, shuffles, votes, __activemask, __syncwarp; block_reduce reaches its shuffles
# through a device function.
foreach(k sgemm_tiled block_reduce transpose_padded histogram256 compact_above barrier_votes
          warp_shuffles active_masks early_exit divergent_barrier atomics_all)
  if(text MATCHES "nuvo_sim_barrier_free_${k} ")
    message(FATAL_ERROR "${k} uses block primitives but is marked barrier-free")
  endif()
endforeach()
