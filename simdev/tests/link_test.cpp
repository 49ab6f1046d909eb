// The simulated linker: several objects into one module with one namespace, a name defined
// twice refused with a log naming it, missing and unusable inputs, the logs, and module
// globals read and written through cuModuleGetGlobal.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

// Reads the whole file as raw bytes. A path that can't be opened gives an empty vector rather than
// an error, so a caller that indexes the result must check its size first.
std::vector<char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a fresh link with both logs attached. The driver holds pointers to the two
// buffers and to the value slots, so they are members and live until TearDown has destroyed the
// link.
class Link : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    options_[0] = CU_JIT_ERROR_LOG_BUFFER;
    values_[0] = error_;
    options_[1] = CU_JIT_ERROR_LOG_BUFFER_SIZE_BYTES;
    // The capacity travels by value inside the pointer-sized slot; it is not the address of a
    // size.
    values_[1] = reinterpret_cast<void*>(std::uintptr_t{sizeof error_});
    options_[2] = CU_JIT_INFO_LOG_BUFFER;
    values_[2] = info_;
    options_[3] = CU_JIT_INFO_LOG_BUFFER_SIZE_BYTES;
    values_[3] = reinterpret_cast<void*>(std::uintptr_t{sizeof info_});
    ASSERT_CU(cuLinkCreate_v2(4, options_, values_, &link_));
  }
  void TearDown() override {
    // The handle is still null when SetUp failed to create the link, and then there is nothing to
    // destroy.
    if (link_) EXPECT_CU(cuLinkDestroy(link_));
    SimTest::TearDown();
  }
  // Returns the raw status instead of asserting, so a test can expect either 0 or a particular
  // refusal. Messages go to the logs given when the link was created.
  unsigned add_file(const char* path) {
    return U(cuLinkAddFile_v2(link_, CU_JIT_INPUT_LIBRARY, path, 0, nullptr, nullptr));
  }
  // Returns the first non-zero status, so 0 means both linked and loaded. The image belongs to the
  // link state: it isn't freed here, and it must be loaded before the link is destroyed.
  unsigned complete_and_load(CUmodule* m) {
    void* image = nullptr;
    size_t size = 0;
    if (unsigned st = U(cuLinkComplete(link_, &image, &size))) return st;
    EXPECT_GT(size, 0u);
    return U(cuModuleLoadData(m, image));
  }
  // The slot that carried the buffer's capacity in is also an output: the driver overwrites it
  // with the number of log bytes it filled, so after a completion it no longer reads 512.
  std::size_t error_size() const { return reinterpret_cast<std::uintptr_t>(values_[1]); }

  CUlinkState link_ = nullptr;
  CUjit_option options_[4];
  void* values_[4];
  char error_[512] = {};
  char info_[512] = {};
};

TEST_F(Link, ObjectsFromFileAndMemoryMakeOneModule) {
  ASSERT_EQ(add_file(LINK_FINALIZE), 0u) << error_;
  std::vector<char> extra = file_bytes(LINK_EXTRA);
  ASSERT_CU(cuLinkAddData_v2(link_, CU_JIT_INPUT_OBJECT, extra.data(), extra.size(), "extra",
                             0, nullptr, nullptr));
  CUmodule m = nullptr;
  ASSERT_EQ(complete_and_load(&m), 0u) << error_;
  // The info log identifies a file input by its path and a memory input by the name passed with
  // its bytes.
  EXPECT_NE(std::string(info_).find(LINK_FINALIZE), std::string::npos) << info_;
  EXPECT_NE(std::string(info_).find("'extra'"), std::string::npos) << info_;
  EXPECT_EQ(std::string(error_), "");

  // Kernels of both objects, launched from the one module.
  CUfunction add = nullptr, finalize = nullptr;
  ASSERT_CU(cuModuleGetFunction(&add, m, "link_add_value"));
  ASSERT_CU(cuModuleGetFunction(&finalize, m, "finalize_kernel"));
  // The handle found above is passed again and launched below, so this failed lookup must leave it
  // unchanged.
  EXPECT_EQ(U(cuModuleGetFunction(&add, m, "generate_vectors")), 500u);  // in neither

  CUdeviceptr buf = 0;
  // Three 8-byte slots: the charge at offset 0, the total reported by the kernel at 8 and its
  // out-of-fuel verdict at 16. The first slot also serves link_add_value.
  ASSERT_CU(cuMemAlloc_v2(&buf, 3 * sizeof(unsigned long long)));
  ASSERT_CU(cuMemsetD8_v2(buf, 0, 3 * sizeof(unsigned long long)));
  // The launch takes an array of pointers to argument values, so the kernel's one argument is the
  // device address stored in buf.
  void* add_args[] = {&buf};
  ASSERT_CU(cuLaunchKernel(add, 1, 1, 1, 1, 1, 1, 0, nullptr, add_args, nullptr));
  unsigned got = 0;
  ASSERT_CU(cuMemcpyDtoH_v2(&got, buf, sizeof got));
  EXPECT_EQ(got, 7u);

  // finalize_kernel's running total is the module's global, read back and written.
  const unsigned long long fuel = 40;
  ASSERT_CU(cuMemcpyHtoD_v2(buf, &fuel, sizeof fuel));
  CUdeviceptr total_out = buf + 8, out_of_fuel = buf + 16;
  void* fin_args[] = {&buf, &total_out, &out_of_fuel};
  ASSERT_CU(cuLaunchKernel(finalize, 1, 1, 1, 1, 1, 1, 0, nullptr, fin_args, nullptr));
  // Both launches charge the same 40, and the total survives between them: 0 + 40 + 40 = 80.
  ASSERT_CU(cuLaunchKernel(finalize, 1, 1, 1, 1, 1, 1, 0, nullptr, fin_args, nullptr));
  ASSERT_CU(cuCtxSynchronize());
  CUdeviceptr total = 0;
  size_t bytes = 0;
  ASSERT_CU(cuModuleGetGlobal_v2(&total, &bytes, m, "nuvo_gpu_fuel_total"));
  EXPECT_EQ(bytes, 8u);
  unsigned long long seen = 0;
  ASSERT_CU(cuMemcpyDtoH_v2(&seen, total, sizeof seen));
  EXPECT_EQ(seen, 80u);
  // Starts at 1 so that the 0 expected below can only come from the device.
  unsigned long long verdict = 1;
  ASSERT_CU(cuMemcpyDtoH_v2(&verdict, out_of_fuel, sizeof verdict));
  EXPECT_EQ(verdict, 0u);  // the object's own budget is unlimited
  // No global holds the budget (it is in the object's read-only bytes), so nothing written
  // through the driver moves it.
  CUdeviceptr budget = 0;
  EXPECT_EQ(U(cuModuleGetGlobal_v2(&budget, &bytes, m, "nuvo_gpu_fuel_budget")), 500u);
  // A charge of 2^64 - total would wrap the total to 0: it saturates, and a saturated total
  // is out of fuel whatever the budget.
  const unsigned long long wrap = 0ull - 80ull;
  ASSERT_CU(cuMemcpyHtoD_v2(buf, &wrap, sizeof wrap));
  ASSERT_CU(cuLaunchKernel(finalize, 1, 1, 1, 1, 1, 1, 0, nullptr, fin_args, nullptr));
  unsigned long long total_now = 0;
  ASSERT_CU(cuMemcpyDtoH_v2(&verdict, out_of_fuel, sizeof verdict));
  ASSERT_CU(cuMemcpyDtoH_v2(&total_now, total_out, sizeof total_now));
  EXPECT_EQ(verdict, 1u);
  EXPECT_EQ(total_now, ~0ull);
  // Added plainly to the maximum, even 1 would wrap the total to 0.
  const unsigned long long more = 1;  // and stays saturated
  ASSERT_CU(cuMemcpyHtoD_v2(buf, &more, sizeof more));
  ASSERT_CU(cuLaunchKernel(finalize, 1, 1, 1, 1, 1, 1, 0, nullptr, fin_args, nullptr));
  // Reads the global itself rather than the slot the kernel reports into; total holds its address
  // until the next lookup replaces it.
  ASSERT_CU(cuMemcpyDtoH_v2(&total_now, total, sizeof total_now));
  EXPECT_EQ(total_now, ~0ull);

  // A global of the second object; kernel records and unknown names are no globals.
  ASSERT_CU(cuModuleGetGlobal_v2(&total, &bytes, m, "link_extra_value"));
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(U(cuModuleGetGlobal_v2(&total, &bytes, m, "nuvo_sim_kernel_link_add_value")), 500u);
  EXPECT_EQ(U(cuModuleGetGlobal_v2(&total, &bytes, m, "no_such_global")), 500u);

  ASSERT_CU(cuMemFree_v2(buf));
  ASSERT_CU(cuModuleUnload(m));
  // Counted after the unload, with a non-zero start not needed because a leftover global would
  // raise it above 0.
  uint64_t globals = 0;
  simdev_live_allocations_of_kind(SIMDEV_MEM_GLOBAL, &globals, nullptr);
  EXPECT_EQ(globals, 0u) << "the module's globals outlive it";
}

TEST_F(Link, EveryModuleHasItsOwnCopyOfAnObject) {
  ASSERT_EQ(add_file(LINK_FINALIZE), 0u);
  CUmodule a = nullptr, b = nullptr;
  ASSERT_EQ(complete_and_load(&a), 0u);
  void* image = nullptr;
  size_t size = 0;
  // Completing a finished link succeeds again and is how the test gets the image, which
  // complete_and_load keeps to itself.
  ASSERT_CU(cuLinkComplete(link_, &image, &size));  // the same image again
  ASSERT_CU(cuModuleLoadData(&b, image));
  CUdeviceptr ta = 0, tb = 0;
  // The size output is optional and may be null.
  ASSERT_CU(cuModuleGetGlobal_v2(&ta, nullptr, a, "nuvo_gpu_fuel_total"));
  ASSERT_CU(cuModuleGetGlobal_v2(&tb, nullptr, b, "nuvo_gpu_fuel_total"));
  EXPECT_NE(ta, tb);
  const unsigned long long v = 5;
  ASSERT_CU(cuMemcpyHtoD_v2(ta, &v, sizeof v));
  // Starts at 1, so reading 0 shows that b's total kept its initial value while a's became 5.
  unsigned long long other = 1;
  ASSERT_CU(cuMemcpyDtoH_v2(&other, tb, sizeof other));
  EXPECT_EQ(other, 0u);
  ASSERT_CU(cuModuleUnload(a));
  ASSERT_CU(cuModuleUnload(b));
}

struct Duplicate {
  const char* second;
  const char* name;  // the name the log must give
};
class LinkDuplicate : public Link, public ::testing::WithParamInterface<Duplicate> {};
// Adding succeeds for both inputs; the clash is reported only on completion, when the names of all
// objects meet.
TEST_P(LinkDuplicate, IsRefusedWithALogNamingTheSymbolAndBothObjects) {
  ASSERT_EQ(add_file(LINK_FINALIZE), 0u);
  ASSERT_EQ(add_file(GetParam().second), 0u);  // each object is fine alone
  void* image = nullptr;
  size_t size = 0;
  EXPECT_EQ(U(cuLinkComplete(link_, &image, &size)), 200u);  // CUDA_ERROR_INVALID_IMAGE
  const std::string log = error_;
  // The quotes make this match the whole symbol, not a longer name containing it.
  EXPECT_NE(log.find(std::string("'") + GetParam().name + "'"), std::string::npos) << log;
  EXPECT_NE(log.find(GetParam().second), std::string::npos) << log;
  EXPECT_NE(log.find(LINK_FINALIZE), std::string::npos) << log;
  // The reported size counts the terminating null: a log of 60 characters reports 61.
  EXPECT_EQ(error_size(), log.size() + 1);
}
// The cases are a kernel defined in two different objects, a clashing global, and the same file
// added twice. In the last, both path checks look for the same string.
INSTANTIATE_TEST_SUITE_P(Names, LinkDuplicate,
                         ::testing::Values(Duplicate{SIMDEV_TEST_MODULE, "finalize_kernel"},
                                           Duplicate{LINK_CLASH, "nuvo_gpu_fuel_total"},
                                           Duplicate{LINK_FINALIZE, "finalize_kernel"}));

// Every refusal happens on the same link, so each input also shows that the earlier failures left
// it able to take and judge another.
TEST_F(Link, MissingAndUnusableInputsAreRefusedAndLogged) {
  EXPECT_EQ(add_file("/nonexistent/object.so"), 301u);  // CUDA_ERROR_FILE_NOT_FOUND
  EXPECT_NE(std::string(error_).find("/nonexistent/object.so"), std::string::npos) << error_;
  EXPECT_EQ(add_file("/tmp"), 301u);  // a directory is no object
  EXPECT_NE(std::string(error_).find("not a regular file"), std::string::npos) << error_;
  // A FIFO is refused at once rather than blocking the open.
  const std::string fifo = ::testing::TempDir() + "simdev_link_fifo_" + std::to_string(getpid());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Doesn't abort on failure, so the unlink below still runs.
  EXPECT_EQ(add_file(fifo.c_str()), 301u);
  unlink(fifo.c_str());

  const char ptx[] = ".version 8.0\n.target sm_80\n.address_size 64\n";
  EXPECT_EQ(U(cuLinkAddData_v2(link_, CU_JIT_INPUT_PTX, const_cast<char*>(ptx), sizeof ptx, "k.ptx",
                               0, nullptr, nullptr)),
            200u);
  EXPECT_NE(std::string(error_).find("k.ptx"), std::string::npos) << error_;
  // The rest of the array is zero-filled. At 128 bytes it is longer than a 64-byte ELF header, so
  // its content is what gets it refused.
  char junk[128] = "not an object at all";
  EXPECT_EQ(U(cuLinkAddData_v2(link_, CU_JIT_INPUT_OBJECT, junk, sizeof junk, "junk", 0, nullptr,
                               nullptr)),
            200u);
  EXPECT_NE(std::string(error_).find("not an ELF object"), std::string::npos) << error_;
  // An object for another machine: the same bytes with a foreign machine number.
  std::vector<char> foreign = file_bytes(LINK_EXTRA);
  // The machine number is the two-byte field at offsets 18 and 19, which must exist before it is
  // changed.
  ASSERT_GT(foreign.size(), 20u);
  // Both numbers fit in the low byte, so on a little-endian object changing one byte is enough: 62
  // becomes 183, and anything else becomes 62.
  foreign[18] = static_cast<char>(foreign[18] == 62 ? 183 : 62);  // EM_X86_64 <-> EM_AARCH64
  EXPECT_EQ(U(cuLinkAddData_v2(link_, CU_JIT_INPUT_OBJECT, foreign.data(), foreign.size(),
                               "foreign", 0, nullptr, nullptr)),
            200u);
  EXPECT_NE(std::string(error_).find("another machine"), std::string::npos) << error_;
  EXPECT_EQ(U(cuLinkAddData_v2(link_, CU_JIT_INPUT_OBJECT, nullptr, 0, "null", 0, nullptr, nullptr)),
            1u);
  // Nothing usable was added: there is nothing to complete.
  void* image = nullptr;
  size_t size = 0;
  EXPECT_EQ(U(cuLinkComplete(link_, &image, &size)), 1u);
  EXPECT_NE(std::string(error_).find("nothing to link"), std::string::npos) << error_;
}

TEST_F(Link, ACompletedLinkTakesNoMoreInputs) {
  ASSERT_EQ(add_file(LINK_EXTRA), 0u);
  CUmodule m = nullptr;
  ASSERT_EQ(complete_and_load(&m), 0u);
  // The file is a good one with no clashing names, so only the link's completed state can refuse
  // it.
  EXPECT_EQ(add_file(LINK_FINALIZE), 401u);  // CUDA_ERROR_ILLEGAL_STATE
  ASSERT_CU(cuModuleUnload(m));
}

// Uses the base fixture because it creates and destroys its own link, without logs.
TEST_F(SimTest, LinkHandlesAreChecked) {
  CUlinkState s = nullptr;
  ASSERT_CU(cuLinkCreate_v2(0, nullptr, nullptr, &s));  // logs are optional
  EXPECT_EQ(U(cuLinkAddFile_v2(s, CU_JIT_INPUT_LIBRARY, "/nonexistent", 0, nullptr, nullptr)), 301u);
  ASSERT_CU(cuLinkDestroy(s));
  EXPECT_EQ(U(cuLinkDestroy(s)), 400u);  // CUDA_ERROR_INVALID_HANDLE
  // The file exists, so the destroyed handle is the reason for the refusal, unlike the 301 above.
  EXPECT_EQ(U(cuLinkAddFile_v2(s, CU_JIT_INPUT_LIBRARY, LINK_EXTRA, 0, nullptr, nullptr)), 400u);
  EXPECT_EQ(U(cuLinkCreate_v2(0, nullptr, nullptr, nullptr)), 1u);
  CUjit_option bad = static_cast<CUjit_option>(999);
  void* value = nullptr;
  // Creation fails, so there is no new link to destroy.
  EXPECT_EQ(U(cuLinkCreate_v2(1, &bad, &value, &s)), 1u);
}

TEST_F(SimTest, ALinkedImageWithADamagedHeaderIsRefused) {
  CUlinkState s = nullptr;
  ASSERT_CU(cuLinkCreate_v2(0, nullptr, nullptr, &s));
  ASSERT_CU(cuLinkAddFile_v2(s, CU_JIT_INPUT_LIBRARY, LINK_EXTRA, 0, nullptr, nullptr));
  void* image = nullptr;
  size_t size = 0;
  ASSERT_CU(cuLinkComplete(s, &image, &size));
  // The image belongs to the link, so the damage is done to a copy.
  std::vector<unsigned char> copy(static_cast<unsigned char*>(image),
                                  static_cast<unsigned char*>(image) + size);
  std::uint64_t short_total = 24;  // the header claims less than its first object needs
  // Overwrites the eight-byte total at offset 16 of the header. Loading takes no size argument, so
  // the loader has only the image's own figures to bound its reads.
  std::memcpy(copy.data() + 16, &short_total, sizeof short_total);
  CUmodule m = nullptr;
  EXPECT_EQ(U(cuModuleLoadData(&m, copy.data())), 200u);
  ASSERT_CU(cuLinkDestroy(s));
}

}  // namespace
