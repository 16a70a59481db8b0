// The reading side of an on-box cookie section, as another process runs it:
//   kdcommon_cookie_reader <section name> <32 hex digits> [uid to run as]
// Exit code 0 when the section holds the cookie, 1 when it holds another, 2 when it cannot be opened.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "KdObcj.h"
#include "win/text.h"

int main(int argc, char** argv) {
    if (argc < 3 || std::string(argv[2]).size() != 32) return 3;
    if (argc > 3) {
        auto uid = static_cast<uid_t>(std::strtoul(argv[3], nullptr, 10));
        if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) return 3;
    }
    BYTE cookie[16];
    for (int i = 0; i < 16; ++i) cookie[i] = static_cast<BYTE>(std::stoul(std::string(argv[2] + 2 * i, 2), nullptr, 16));
    CKdOnBoxCookieJar jar;
    if (FAILED(jar.Open(win::toUtf16(argv[1]).c_str()))) return 2;
    HRESULT hr = jar.CompareCookie(cookie, 16);
    return hr == S_OK ? 0 : (hr == E_ACCESSDENIED ? 1 : 2);
}
