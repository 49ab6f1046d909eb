// A module the contained process loads from memory (memfd_create, then dlopen through
// /proc/self/fd), as the simulated device loads linked kernels.
extern "C" int containment_module_answer() { return 4242; }
