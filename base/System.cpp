#include "base/System.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cctype>
#include <fstream>
#include <vector>

namespace tav {

namespace {

std::string HostName() {
#ifdef _WIN32
    wchar_t host[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(host, &size) || size == 0) return {};
    std::string text;
    for (DWORD i = 0; i < size; ++i) text += host[i] < 0x80 ? static_cast<char>(host[i]) : '_';
    return text;
#else
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return {};
    return host;
#endif
}

}  // namespace

std::string MachineId() {
#ifdef _WIN32
    wchar_t guid[64] = {};
    DWORD size = sizeof guid;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                     RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, guid,
                     &size) == ERROR_SUCCESS) {
        std::string id;
        for (const wchar_t* c = guid; *c != L'\0'; ++c) {
            // Its hex digits alone, as systemd's id has them.
            if (*c < 0x80 && std::isxdigit(static_cast<unsigned char>(*c)))
                id += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
        }
        if (!id.empty()) return id;
    }
#else
    for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(file);
        std::string id;
        if (in && std::getline(in, id) && !id.empty()) return id;
    }
#endif
    const std::string host = HostName();
    return host.empty() ? "unknown" : host;
}

unsigned long UserNumber() {
#ifdef _WIN32
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return 0;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    unsigned long number = 0;
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        const UCHAR parts = *GetSidSubAuthorityCount(sid);
        if (parts > 0) number = *GetSidSubAuthority(sid, parts - 1);
    }
    CloseHandle(token);
    return number;
#else
    return static_cast<unsigned long>(geteuid());
#endif
}

long UtcOffsetOf(std::tm local) {
    std::tm copy = local;
    const std::time_t moment = std::mktime(&copy);
    if (moment == static_cast<std::time_t>(-1)) return 0;
#ifdef _WIN32
    // The same fields read as UTC, less the moment they are locally.
    std::tm fields = copy;
    const std::time_t asUtc = _mkgmtime(&fields);
    return asUtc == static_cast<std::time_t>(-1) ? 0 : static_cast<long>(asUtc - moment);
#else
    return copy.tm_gmtoff;
#endif
}

}  // namespace tav
