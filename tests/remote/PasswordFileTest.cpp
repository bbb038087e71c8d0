// The MQTT password file: who else may write it (refused, with the reason) or
// read it (a warning), by the file's mode on Linux and by its access list on
// Windows; and what is read from it.

#include <gtest/gtest.h>
#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on
#endif

#include <filesystem>
#include <fstream>

#include "TempFolder.h"
#include "remote/MqttLink.h"
#include "tests/remote/Broker.h"

namespace tav::remote {
namespace {

namespace fs = std::filesystem;

// The rule on access lists, on every platform.
constexpr std::uint32_t kFullControl = 0x1f01ff, kGenericAll = 0x1000'0000,
                        kGenericWrite = 0x4000'0000, kGenericRead = 0x8000'0000,
                        kFileWrite = 0x120116, kFileRead = 0x120089, kWriteData = 0x2,
                        kAppendData = 0x4, kWriteDac = 0x4'0000, kWriteOwner = 0x8'0000,
                        kAttributesAndEa = 0x100 | 0x10, kDelete = 0x1'0000;
const char* const kOwner = "S-1-5-21-1-2-3-1000";

struct AccessCase {
    const char* name;
    std::optional<std::vector<AccessEntry>> entries;
    std::vector<std::string> writers;
    std::vector<std::string> readers;
};

void PrintTo(const AccessCase& c, std::ostream* out) {
    *out << c.name;
}

AccessEntry Allow(std::uint32_t mask, const char* sid, const char* name = "") {
    return {true, false, mask, sid, name};
}

class AccessLists : public ::testing::TestWithParam<AccessCase> {};

TEST_P(AccessLists, NameWhoElseMayWriteOrRead) {
    const AccessCase& c = GetParam();
    EXPECT_EQ(OthersWhoMay(c.entries, kOwner, true), c.writers);
    EXPECT_EQ(OthersWhoMay(c.entries, kOwner, false), c.readers);
}

const AccessEntry kMine = Allow(kFullControl, kOwner, "PC\\me");
const AccessEntry kSystem = Allow(kFullControl, "S-1-5-18", "NT AUTHORITY\\SYSTEM");
const AccessEntry kAdministrators = Allow(kFullControl, "S-1-5-32-544", "BUILTIN\\Administrators");

INSTANTIATE_TEST_SUITE_P(
    Files, AccessLists,
    ::testing::Values(
        AccessCase{"OwnerAlone", std::vector{kMine}, {}, {}},
        AccessCase{"OwnerSystemAndAdministrators",
                   std::vector{kMine, kSystem, kAdministrators, Allow(kFullControl, "S-1-3-4")},
                   {},
                   {}},
        AccessCase{"EveryoneWrites",
                   std::vector{kMine, Allow(kFileWrite, "S-1-1-0", "Everyone")},
                   {"Everyone"},
                   {}},
        AccessCase{"UsersMayDoAll",
                   std::vector{kMine, Allow(kGenericAll, "S-1-5-32-545", "BUILTIN\\Users")},
                   {"BUILTIN\\Users"},
                   {"BUILTIN\\Users"}},
        AccessCase{
            "AuthenticatedUsersWriteData",
            std::vector{kMine, Allow(kWriteData, "S-1-5-11", "NT AUTHORITY\\Authenticated Users")},
            {"NT AUTHORITY\\Authenticated Users"},
            {}},
        AccessCase{"AnotherAccountAppendsOrTakesItOver",
                   std::vector{kMine, Allow(kAppendData, "S-1-5-21-1-2-3-1001", "PC\\other"),
                               Allow(kWriteDac, "S-1-5-21-1-2-3-1002", "PC\\third"),
                               Allow(kWriteOwner, "S-1-5-21-1-2-3-1003"),
                               Allow(kGenericWrite, "S-1-5-21-1-2-3-1001", "PC\\other")},
                   {"PC\\other", "PC\\third", "S-1-5-21-1-2-3-1003"},
                   {}},
        AccessCase{"UsersRead",
                   std::vector{kMine, kSystem, Allow(kFileRead, "S-1-5-32-545", "BUILTIN\\Users"),
                               Allow(kGenericRead, "S-1-1-0", "Everyone")},
                   {},
                   {"BUILTIN\\Users", "Everyone"}},
        // Rights that leave the content as it is.
        AccessCase{"OthersMayChangeAttributesOrDelete",
                   std::vector{kMine, Allow(kAttributesAndEa | kDelete, "S-1-1-0", "Everyone")},
                   {},
                   {}},
        // For what a folder holds, not for the file.
        AccessCase{"InheritOnlyEntry",
                   std::vector{kMine, AccessEntry{true, true, kGenericAll, "S-1-1-0", "Everyone"}},
                   {},
                   {}},
        // A denying entry takes rights away, never gives them.
        AccessCase{"DenyingEntry",
                   std::vector{AccessEntry{false, false, kFileWrite, "S-1-1-0", "Everyone"}, kMine},
                   {},
                   {}},
        AccessCase{"NoAccessList",
                   std::nullopt,
                   {"every user (the file has no access list)"},
                   {"every user (the file has no access list)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Real files.
class PasswordFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testing_support::UniqueTempFolder("tav-password-");
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    enum class Others { None, Read, Write };
    // A file of `text` that others may do nothing with, read, or write.
    fs::path File(const std::string& text, Others others) {
        const fs::path file = dir_ / "password";
        std::ofstream(file, std::ios::binary) << text;
#ifdef _WIN32
        // The owner and LocalSystem, and Everyone's read or write.
        const std::wstring sddl = L"D:P(A;;FA;;;" + OwnSid() + L")(A;;FA;;;SY)" +
                                  (others == Others::Read    ? L"(A;;FR;;;WD)"
                                   : others == Others::Write ? L"(A;;FRFW;;;WD)"
                                                             : L"");
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        EXPECT_NE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
                      sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr),
                  0);
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        EXPECT_NE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted), 0);
        std::wstring name = file.wstring();
        EXPECT_EQ(
            SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, dacl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
        LocalFree(descriptor);
        // Under Wine the access list of a file is its Unix mode: what the
        // list above comes to there.
        if (!testing_support::UnixPath(file).empty()) {
            EXPECT_EQ(testing_support::RunUnix(dir_, std::string("chmod ") +
                                                         (others == Others::None   ? "600"
                                                          : others == Others::Read ? "644"
                                                                                   : "666") +
                                                         " password"),
                      0);
        }
#else
        fs::permissions(file, others == Others::None   ? fs::perms(0600)
                              : others == Others::Read ? fs::perms(0644)
                                                       : fs::perms(0622));
#endif
        return file;
    }
#ifdef _WIN32
    static std::wstring OwnSid() {
        HANDLE token = nullptr;
        EXPECT_NE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token), 0);
        unsigned char buffer[256];
        DWORD size = 0;
        EXPECT_NE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size), 0);
        CloseHandle(token);
        wchar_t* text = nullptr;
        EXPECT_NE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text),
                  0);
        std::wstring sid = text != nullptr ? text : L"";
        LocalFree(text);
        return sid;
    }
#endif

    fs::path dir_;
};

TEST_F(PasswordFile, OneOnlyItsOwnerMayUseIsReadWithoutAWord) {
    std::string why, warning;
    const auto password =
        ReadPasswordFile(File("s3cret\r\nsecond line\n", Others::None), why, &warning);
    ASSERT_TRUE(password) << why;
    EXPECT_EQ(*password, "s3cret");
    EXPECT_EQ(warning, "");
}

TEST_F(PasswordFile, OneOthersMayWriteIsRefusedWithWhoMay) {
    std::string why, warning;
    const fs::path file = File("s3cret\n", Others::Write);
    EXPECT_FALSE(ReadPasswordFile(file, why, &warning));
#ifdef _WIN32
    EXPECT_NE(why.find("may be written by other users (Everyone): not used"), std::string::npos)
        << why;
#else
    EXPECT_NE(why.find("may be written by other users (mode 0622): not used"), std::string::npos)
        << why;
#endif
    EXPECT_EQ(why.find("s3cret"), std::string::npos) << why;
}

TEST_F(PasswordFile, OneOthersMayReadIsTakenWithAWarning) {
    std::string why, warning;
    const auto password = ReadPasswordFile(File("s3cret\n", Others::Read), why, &warning);
    ASSERT_TRUE(password) << why;
    EXPECT_EQ(*password, "s3cret");
#ifdef _WIN32
    EXPECT_NE(warning.find("may be read by other users (Everyone)"), std::string::npos) << warning;
#else
    EXPECT_NE(warning.find("may be read by every user (mode 0644)"), std::string::npos) << warning;
#endif
}

TEST_F(PasswordFile, WhatIsNoSmallFileIsRefused) {
    std::string why;
    EXPECT_FALSE(ReadPasswordFile(dir_ / "missing", why));
    EXPECT_NE(why.find("cannot read the MQTT password file"), std::string::npos) << why;
    EXPECT_FALSE(ReadPasswordFile(dir_, why));
    EXPECT_NE(why.find("is not a regular file of at most 4 KiB"), std::string::npos) << why;
    why.clear();
    EXPECT_FALSE(ReadPasswordFile(File(std::string(5000, 'x'), Others::None), why));
    EXPECT_NE(why.find("is not a regular file of at most 4 KiB"), std::string::npos) << why;
    EXPECT_FALSE(ReadPasswordFile(File("", Others::None), why));
    EXPECT_NE(why.find("(empty or unreadable)"), std::string::npos) << why;
}

}  // namespace
}  // namespace tav::remote
