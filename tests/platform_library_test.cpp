// Run-time library loading through the platform layer.
#include <gtest/gtest.h>

#include "platform/library.h"

namespace {

using namespace handcast::platform;

// The fixture library sits beside the test executable (the tests run in bin/).
std::wstring FixturePath() { return JoinPath(L".", SharedLibraryFileName(L"platform_fixture")); }

TEST(PlatformLibrary, LoadsFixtureAndResolvesItsFunction) {
  LibraryHandle library = LoadLibraryFile(FixturePath());
  ASSERT_NE(library, nullptr) << LastLibraryError();
  using Answer = int (*)();
  // The lookup goes by name alone, so this cast is what gives the address a signature. Answer has
  // to match the fixture's function, or the call below is undefined.
  auto answer = reinterpret_cast<Answer>(GetLibraryFunction(library, "HandcastFixtureAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(GetLibraryFunction(library, "NoSuchFunction"), nullptr);
  // The pointer in answer leads into the library, so the unload comes after the last call through
  // it.
  FreeLibraryFile(library);
}

TEST(PlatformLibrary, MissingLibraryGivesNull) {
  EXPECT_EQ(LoadLibraryFile(JoinPath(L".", SharedLibraryFileName(L"no_such_library"))), nullptr);
  // Read directly after the failed load, before the null-handle lookup could leave a text of its
  // own.
  EXPECT_FALSE(LastLibraryError().empty());
  EXPECT_EQ(GetLibraryFunction(nullptr, "HandcastFixtureAnswer"), nullptr);
  FreeLibraryFile(nullptr);
}

TEST(PlatformLibrary, ModuleFolderOfThisExecutableHoldsTheFixture) {
  // A static has its address inside this executable's image, unlike a local on the stack, so the
  // address can identify the module.
  static int marker = 0;
  std::wstring folder = ModuleFolder(&marker);
  ASSERT_FALSE(folder.empty());
  LibraryHandle library = LoadLibraryFile(JoinPath(folder, SharedLibraryFileName(L"platform_fixture")));
  EXPECT_NE(library, nullptr) << LastLibraryError();
  FreeLibraryFile(library);
}

TEST(PlatformLibrary, PathsUseTheSystemsSeparator) {
  std::wstring native = NativePath(L"x64/Debug/lz4.dll");
  std::wstring joined = JoinPath(L"dir", L"file");
  ASSERT_EQ(joined.size(), 8u);
  // "dir" and "file" make 3 + 1 + 4 = 8 characters, which puts the separator at index 3.
  const wchar_t separator = joined[3];
  EXPECT_TRUE(separator == L'/' || separator == L'\\');
  EXPECT_EQ(native, std::wstring(L"x64") + separator + L"Debug" + separator + L"lz4.dll");
  EXPECT_EQ(JoinPath(L"", L"file"), L"file");
}

}  // namespace
