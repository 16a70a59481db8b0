/*
 * Keeps a random per-machine secret in the quenta folder and checks callers against it.
 * ensureOnBoxCookie creates the file once. checkCookieSection reads it back and compares it with
 * the start of a named file mapping, passing only when the mapping holds the same bytes.
 */
#include "quenta/onbox_cookie.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <string>

#include "quenta/state.h"
#include "win/sync.h"

namespace quenta {

std::filesystem::path onBoxCookiePath() { return quentaFolder() / "onbox.cookie"; }

std::optional<OnBoxCookie> readOnBoxCookie() {
    int fd = open(onBoxCookiePath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    OnBoxCookie cookie{};
    ssize_t got = read(fd, cookie.data(), cookie.size());
    close(fd);
    // A missing or short file counts as no cookie, so ensureOnBoxCookie replaces a truncated one.
    if (got != static_cast<ssize_t>(cookie.size())) return std::nullopt;
    return cookie;
}

bool ensureOnBoxCookie() {
    if (readOnBoxCookie()) return true;
    std::error_code error;
    std::filesystem::create_directories(quentaFolder(), error);
    OnBoxCookie cookie{};
    if (getrandom(cookie.data(), cookie.size(), 0) != static_cast<ssize_t>(cookie.size())) return false;
    // Written beside the target and renamed into place, so a reader sees no cookie or a whole one;
    // on any failure the temporary file is removed.
    const std::string temporary = onBoxCookiePath().string() + ".new";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool written = write(fd, cookie.data(), cookie.size()) == static_cast<ssize_t>(cookie.size());
    close(fd);
    cookie.fill(0);
    if (!written || rename(temporary.c_str(), onBoxCookiePath().c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool equalInConstantTime(const BYTE* a, const BYTE* b, size_t n) {
    // No early exit and a volatile accumulator, so the time taken doesn't depend on where the
    // first differing byte is.
    volatile BYTE difference = 0;
    for (size_t i = 0; i < n; ++i) difference = difference | (a[i] ^ b[i]);
    return difference == 0;
}

HRESULT checkCookieSection(std::u16string_view sectionName) {
    std::optional<OnBoxCookie> expected = readOnBoxCookie();
    if (!expected) return E_ACCESSDENIED;
    const std::u16string name(sectionName);
    HANDLE section = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    if (!section) return E_ACCESSDENIED;
    // Maps only the cookie's length; a view that can't be mapped is denied.
    const void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, expected->size());
    HRESULT hr = E_ACCESSDENIED;
    if (view) {
        if (equalInConstantTime(static_cast<const BYTE*>(view), expected->data(), expected->size())) hr = S_OK;
        UnmapViewOfFile(view);
    }
    CloseHandle(section);
    expected->fill(0);
    return hr;
}

}  // namespace quenta
