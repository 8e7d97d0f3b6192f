#include "platform/osinfo.h"

#include <windows.h>

#include <optional>
#include <vector>

namespace platform {

namespace {

constexpr wchar_t kCurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\";

// A string value of an open key, cut at its first NUL; nothing when the
// value is missing or is not a plain string.
std::optional<QString> readStringValue(HKEY key, const wchar_t *name)
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS
        || type != REG_SZ)
        return std::nullopt;
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    DWORD read = DWORD(buffer.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(buffer.data()), &read)
            != ERROR_SUCCESS
        || type != REG_SZ)
        return std::nullopt;
    return QString::fromWCharArray(buffer.data()); // stops at the first NUL
}

std::optional<QString> currentVersionValue(const wchar_t *name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCurrentVersionKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                      &key)
        != ERROR_SUCCESS)
        return std::nullopt;
    std::optional<QString> value = readStringValue(key, name);
    RegCloseKey(key);
    return value;
}

} // namespace

OsVersionInfo operatingSystemInfo()
{
    OsVersionInfo info;
    OSVERSIONINFOW version {};
    version.dwOSVersionInfoSize = sizeof version;
    // Deprecated, but it is the call whose answer support staff expect to see.
#if defined(_MSC_VER)
#pragma warning(push)
#pragma warning(disable : 4996)
#elif defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    const BOOL haveVersion = GetVersionExW(&version);
#if defined(_MSC_VER)
#pragma warning(pop)
#elif defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    if (haveVersion) {
        info.platform = windowsPlatformText(int(version.dwPlatformId));
        info.version = windowsVersionText(version.dwMajorVersion, version.dwMinorVersion,
                                          version.dwBuildNumber,
                                          QString::fromWCharArray(version.szCSDVersion));
    }
    if (const auto id = currentVersionValue(L"ProductID"))
        info.productId = *id;
    if (const auto name = currentVersionValue(L"ProductName"))
        info.platform = *name;
    return info;
}

} // namespace platform
