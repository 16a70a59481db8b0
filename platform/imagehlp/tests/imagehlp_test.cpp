// The library as a program sees it: loaded by name from the machine's system32, entry points bound
// with GetProcAddress, walking and naming this program's own frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/scoped_machine_root.h"
#include "win/files.h"
#include "win/imagehlp.h"
#include "win/resources.h"

namespace {

// Loads the library by its Windows path under the machine root; module is null when the load
// fails. bind returns null for a name the library does not export.
struct Imagehlp {
    HMODULE module = LoadLibraryW(u"C:\\WINDOWS\\system32\\IMAGEHLP.DLL");
    template <class F>
    F bind(const char* name) {
        // GetProcAddress returns a function pointer, so it is converted through void* to the
        // requested function type.
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }
};

// A frame whose lookups failed keeps an empty symbol and file and a line of 0.
struct NamedFrame {
    std::string symbol;
    std::string file;
    DWORD line = 0;
};

// noinline gives this function a frame of its own. RtlCaptureContext records an instruction inside
// it, so StackWalk starts the walk with this frame and the test can expect it first.
__attribute__((noinline)) std::vector<NamedFrame> walkFromHere(Imagehlp& library) {
    auto initialize = library.bind<PSYM_INITIALIZE>("SymInitialize");
    auto walk = library.bind<PSTACK_WALK>("StackWalk");
    auto symbolOf = library.bind<PSYM_GET_SYM_FROM_ADDR>("SymGetSymFromAddr");
    auto lineOf = library.bind<PSYM_GET_LINE_FROM_ADDR>("SymGetLineFromAddr");
    EXPECT_TRUE(initialize(nullptr, nullptr, FALSE));
    CONTEXT context;
    RtlCaptureContext(&context);
    // The frame starts zeroed because StackWalk takes a zero Reserved[1] as the start of a new
    // walk, which unwinds the thread afresh.
    STACKFRAME frame{};
    std::vector<NamedFrame> frames;
    while (frames.size() < 64 &&
           walk(IMAGE_FILE_MACHINE_AMD64, nullptr, nullptr, &frame, &context, nullptr, nullptr, nullptr, nullptr)) {
        // The name is stored right after the structure, so the storage leaves 512 bytes beyond it,
        // matching MaxNameLength, and is aligned for IMAGEHLP_SYMBOL.
        alignas(IMAGEHLP_SYMBOL) char storage[sizeof(IMAGEHLP_SYMBOL) + 512] = {};
        auto* symbol = reinterpret_cast<IMAGEHLP_SYMBOL*>(storage);
        symbol->SizeOfStruct = sizeof(IMAGEHLP_SYMBOL);
        symbol->MaxNameLength = 512;
        DWORD64 displacement = 0;
        NamedFrame named;
        if (symbolOf(nullptr, frame.AddrPC.Offset, &displacement, symbol)) named.symbol = symbol->Name;
        IMAGEHLP_LINE line{sizeof(IMAGEHLP_LINE), nullptr, 0, nullptr, 0};
        DWORD lineDisplacement = 0;
        if (lineOf(nullptr, frame.AddrPC.Offset, &lineDisplacement, &line)) {
            named.file = line.FileName;
            named.line = line.LineNumber;
        }
        frames.push_back(named);
    }
    return frames;
}

// At least three frames are needed: walkFromHere first, then this test's body, which called it.
TEST(Imagehlp, WalksAndNamesTheCallingThreadsFrames) {
    testsupport::ScopedMachineRoot root;
    Imagehlp library;
    ASSERT_NE(library.module, nullptr) << GetLastError();
    std::vector<NamedFrame> frames = walkFromHere(library);
    ASSERT_GE(frames.size(), 3u);
    EXPECT_NE(frames[0].symbol.find("walkFromHere"), std::string::npos) << frames[0].symbol;
    EXPECT_NE(frames[0].file.find("imagehlp_test.cpp"), std::string::npos);
    EXPECT_GT(frames[0].line, 0u);
    EXPECT_NE(frames[1].symbol.find("WalksAndNamesTheCallingThreadsFrames"), std::string::npos) << frames[1].symbol;
}

TEST(Imagehlp, ModuleInfoNamesTheImageAndVersionIsReadable) {
    testsupport::ScopedMachineRoot root;
    Imagehlp library;
    ASSERT_NE(library.module, nullptr);
    auto moduleInfo = library.bind<PSYM_GET_MODULE_INFO>("SymGetModuleInfo");
    IMAGEHLP_MODULE module{};
    module.SizeOfStruct = sizeof module;
    // walkFromHere lies in the test executable, so the image name must be this program's path.
    ASSERT_TRUE(moduleInfo(nullptr, reinterpret_cast<DWORD64>(&walkFromHere), &module));
    EXPECT_NE(std::string(module.ImageName).find("imagehlp_tests"), std::string::npos) << module.ImageName;
    // An address inside no loaded object makes dladdr fail, so the call returns FALSE.
    EXPECT_FALSE(moduleInfo(nullptr, 0x10, &module));
    EXPECT_EQ(library.bind<FARPROC>("SymEnumerateSymbols"), nullptr) << "entry points not offered stay missing";

    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(u"C:\\WINDOWS\\system32\\IMAGEHLP.DLL", &handle);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(u"C:\\WINDOWS\\system32\\IMAGEHLP.DLL", 0, size, block.data()));
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", reinterpret_cast<void**>(&info), &length));
    // The high word of dwFileVersionMS is the major version and the low word the minor, so the
    // expected value reads as version 6.1.
    EXPECT_EQ(info->dwFileVersionMS, 0x00060001u);
}

}  // namespace
