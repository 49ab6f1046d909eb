// The runtime binding against NVIDIA's own libcudart 12.6. Without a GPU (or any driver on
// the search path) the library still names and describes every status, and every call
// that needs a device fails cleanly. Skipped when the bootstrap did not unpack it.
#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "ombrix/runtime/result/result.hpp"

namespace {

namespace rt = ombrix::runtime::result;

class RealRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(OMBRIX_REAL_CUDART, R_OK) != 0)
      GTEST_SKIP() << "NVIDIA's runtime 12.6 is not unpacked at " << OMBRIX_REAL_CUDART;
  }
};

TEST_F(RealRuntime, StatusOneDisplaysOurNameAndTheLibrarysDescription) {
  const rt::RuntimeError e(1);
  EXPECT_EQ(e.to_string(), "RuntimeError(cudaErrorInvalidValue, \"invalid argument\")");
  EXPECT_STREQ(e.error_name(), "cudaErrorInvalidValue");
}

// Our own name table agrees with the library's for the codes it lists.
TEST_F(RealRuntime, OurNameTableAgreesWithTheLibrary) {
  int compared = 0;
#define OMBRIX_CHECK_NAME(name, value)                                    \
  EXPECT_STREQ(rt::RuntimeError(value).error_name(), #name) << (value); \
  ++compared;
  OMBRIX_RUNTIME_ERROR_CODES(OMBRIX_CHECK_NAME)
#undef OMBRIX_CHECK_NAME
  EXPECT_GT(compared, 50);
}

TEST_F(RealRuntime, DescriptionsAreQuotedWithEscapes) {
  // Every description the library gives for our codes comes back inside the quotes intact.
  for (int code : {2, 35, 100, 209, 999}) {
    const rt::RuntimeError e(code);
    const std::string text = e.to_string();
    EXPECT_NE(text.find(rt::quoted(e.error_string())), std::string::npos) << text;
  }
  EXPECT_EQ(rt::quoted("a \"b\"\n\\"), "\"a \\\"b\\\"\\n\\\\\"");
}

TEST_F(RealRuntime, WithoutADeviceCallsFailAndAFailedStreamCreateGivesNoHandle) {
  auto count = rt::device::get_count();
  if (count.ok() && *count > 0) GTEST_SKIP() << "a device is present";
  auto stream = rt::stream::create(1);
  ASSERT_FALSE(stream.ok());
  EXPECT_NE(stream.error().status(), 0);
  auto total = rt::device::total_mem();
  EXPECT_FALSE(total.ok());
}

TEST_F(RealRuntime, VersionIsTwelveSix) {
  auto v = rt::version::get();
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(*v, 12060);
}

}  // namespace
