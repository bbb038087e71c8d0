// The status pipe served from a wait loop, as the runner's loop does: a
// request answered, many at once, a client that says nothing, sends garbage or
// does not read its answer dropped without holding up anyone else, a full
// server that says so, the event that wakes the loop, the security descriptor
// read back from the pipe, the accounts it admits by Windows' own access
// check, a program that took the name first, and the rules by which the client
// believes a server and the server gives out its slots.

// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include "remote/StatusPipe.h"

namespace tav::remote {
namespace {

using namespace std::chrono_literals;

std::string UniqueName() {
    static std::atomic<int> count{0};
    return "t" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count);
}

std::wstring SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return L"?";
    std::wstring result(text);
    LocalFree(text);
    return result;
}

std::wstring OwnAccount() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"?";
    BYTE buffer[512];
    DWORD size = 0;
    std::wstring account = L"?";
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
        account = SidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
    }
    CloseHandle(token);
    return account;
}

// A client end, opened as the status command opens it (or with the given
// impersonation level), waiting while its free instance is taken.
HANDLE Connect(const std::string& name, DWORD level = SECURITY_IDENTIFICATION) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        const HANDLE pipe =
            CreateFileW(PipeName(name).c_str(), GENERIC_READ | FILE_WRITE_DATA, 0, nullptr,
                        OPEN_EXISTING, SECURITY_SQOS_PRESENT | level, nullptr);
        if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) return pipe;
        if (!WaitNamedPipeW(PipeName(name).c_str(), 100)) Sleep(10);
    }
    return INVALID_HANDLE_VALUE;
}

bool Send(HANDLE pipe, const std::string& bytes) {
    DWORD written = 0;
    return WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

// Reads until the server closes its end, and closes the client's.
std::string ReadToEnd(HANDLE pipe) {
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    CloseHandle(pipe);
    return text;
}

// A server and the loop that serves it, waiting on its event as the runner
// waits on its timer and this event.
class StatusPipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        name_ = UniqueName();
        server_ = std::make_unique<StatusServer>(
            [this](std::string_view line) {
                ++requests_;
                if (std::this_thread::get_id() != loopThread_) ++foreignThread_;
                if (line == "big") return std::string(1 << 20, 'b');
                return std::string("ok: ") + std::string(line) + "\n";
            },
            [this](const std::string& line) {
                const std::lock_guard lock(mutex_);
                log_ += line + "\n";
            });
        std::string why;
        ASSERT_TRUE(server_->Open(name_, why)) << why;
        loop_ = std::thread([this] {
            loopThread_ = std::this_thread::get_id();
            started_ = true;
            while (!stop_) {
                WaitForSingleObject(server_->WaitHandle(), 20);
                server_->Serve(std::chrono::steady_clock::now() + std::chrono::seconds(shift_));
                ++rounds_;
            }
        });
        while (!started_) std::this_thread::sleep_for(1ms);
    }
    void TearDown() override {
        stop_ = true;
        if (loop_.joinable()) loop_.join();
        server_.reset();
    }
    int Ask(const std::string& request, std::string& out, std::string& err) {
        std::ostringstream o, e;
        const int status = AskInstance(name_, request, o, e);
        out = o.str();
        err = e.str();
        return status;
    }
    // Waits until the loop has gone round `n` more times.
    void Rounds(long n) {
        const long until = rounds_ + n;
        while (rounds_ < until) std::this_thread::sleep_for(5ms);
    }
    int LogCount(const std::string& text) {
        const std::lock_guard lock(mutex_);
        int count = 0;
        for (std::size_t at = log_.find(text); at != std::string::npos;
             at = log_.find(text, at + 1)) {
            ++count;
        }
        return count;
    }

    std::string name_;
    std::unique_ptr<StatusServer> server_;
    std::thread loop_;
    std::atomic<std::thread::id> loopThread_;
    std::atomic<bool> started_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::atomic<int> foreignThread_{0};
    std::atomic<long> rounds_{0};
    std::atomic<long> shift_{0};  // seconds the loop's clock is ahead
    std::mutex mutex_;
    std::string log_;
    std::string failures_;
};

TEST_F(StatusPipeTest, AnswersARequestAndTellsWhenNoInstanceRuns) {
    std::string out, err;
    EXPECT_EQ(Ask("status", out, err), 0) << err;
    EXPECT_EQ(out, "ok: status\n");
    EXPECT_EQ(err, "");
    std::ostringstream o, e;
    EXPECT_EQ(AskInstance(name_ + "-none", "status", o, e), 1);
    EXPECT_EQ(o.str(), "");
    EXPECT_NE(e.str().find("no instance " + name_ + "-none runs"), std::string::npos) << e.str();
}

TEST_F(StatusPipeTest, ManyClientsAtOnceAreAllAnsweredInTheLoopsThread) {
    constexpr int kThreads = 6;
    constexpr int kEach = 20;
    std::atomic<int> answered{0};
    std::vector<std::thread> askers;
    for (int t = 0; t < kThreads; ++t) {
        askers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string request = "relay " + std::to_string(t) + " " + std::to_string(i);
                std::ostringstream o, e;
                if (AskInstance(name_, request, o, e) == 0 && o.str() == "ok: " + request + "\n") {
                    ++answered;
                } else {
                    const std::lock_guard lock(mutex_);
                    failures_ += request + ": " + o.str() + e.str();
                }
            }
        });
    }
    for (std::thread& t : askers) t.join();
    EXPECT_EQ(answered, kThreads * kEach) << failures_;
    EXPECT_EQ(requests_, kThreads * kEach);
    EXPECT_EQ(foreignThread_, 0) << "the handler ran outside the thread that calls Serve";
}

TEST_F(StatusPipeTest, SilentAndGarbageClientsHoldUpNobody) {
    // Say nothing, and half a line: both still connected while others are served.
    const HANDLE silent = Connect(name_);
    ASSERT_NE(silent, INVALID_HANDLE_VALUE) << GetLastError();
    const HANDLE half = Connect(name_);
    ASSERT_NE(half, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(Send(half, "sta"));
    std::string out, err;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(Ask("status", out, err), 0) << err;
    }
    struct Garbage {
        std::string bytes;
        const char* answer;
    };
    for (const Garbage& g : {Garbage{std::string(300, 'x'), "error: request longer than 256"},
                             Garbage{std::string("rel\x01\xff"
                                                 "ay\n"),
                                     "error: the request holds control characters"},
                             Garbage{std::string("\0\n", 2), "error: the request holds control"},
                             Garbage{std::string(257, 'y') + "\r\n", "error: request longer"}}) {
        const HANDLE pipe = Connect(name_);
        ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
        ASSERT_TRUE(Send(pipe, g.bytes));
        const std::string answer = ReadToEnd(pipe);
        EXPECT_TRUE(answer.starts_with(g.answer)) << answer;
    }
    EXPECT_EQ(requests_, 5);
    // The silent ones are dropped once the server's patience has run out.
    shift_ = 3;
    EXPECT_EQ(ReadToEnd(silent), "error: no request within 2 s\n");
    EXPECT_EQ(ReadToEnd(half), "error: no request within 2 s\n");
    EXPECT_EQ(requests_, 5);
}

TEST_F(StatusPipeTest, AFullServerSaysSoAndServesAgainOnceTheSilentAreDropped) {
    std::vector<HANDLE> held;
    for (std::size_t i = 0; i < StatusServer::kMaxClients; ++i) {
        held.push_back(Connect(name_));
        ASSERT_NE(held.back(), INVALID_HANDLE_VALUE) << i << ": " << GetLastError();
    }
    Rounds(3);
    std::string out, err;
    EXPECT_EQ(Ask("status", out, err), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "error: busy, try again\n");
    shift_ = 3;
    for (HANDLE h : held) EXPECT_TRUE(ReadToEnd(h).starts_with("error: no request within"));
    EXPECT_EQ(Ask("status", out, err), 0) << err;
    EXPECT_EQ(requests_, 1);
}

TEST_F(StatusPipeTest, AClientThatDoesNotReadItsAnswerHoldsUpNobody) {
    const HANDLE reader = Connect(name_);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(Send(reader, "big\n"));
    while (requests_ < 1) std::this_thread::sleep_for(1ms);
    // A megabyte does not fit in the pipe: the server's write waits, its loop not.
    std::string out, err;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Ask("status", out, err), 0) << err;
    // Once the patience is out, the connection is closed with what went.
    shift_ = 3;
    Rounds(3);
    EXPECT_LT(ReadToEnd(reader).size(), std::size_t{1} << 20)
        << "the whole answer went, so nothing waited";
    // A client that reads gets the whole of it.
    ASSERT_EQ(Ask("big", out, err), 0) << err;
    EXPECT_EQ(out, std::string(1 << 20, 'b'));
}

// Whether the system keeps the level a client allows (Wine 8 gives every
// server the client's whole token, whatever the client asked for).
bool AnonymousClientsStayAnonymous() {
    const std::wstring name = PipeName(UniqueName());
    const HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1,
                                           4096, 4096, 0, nullptr);
    const HANDLE client =
        CreateFileW(name.c_str(), GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
                    SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr);
    bool anonymous = false;
    char byte = 'x';
    DWORD n = 0;
    // A server identifies its client by what it read from it.
    if (server != INVALID_HANDLE_VALUE && client != INVALID_HANDLE_VALUE &&
        WriteFile(client, &byte, 1, &n, nullptr) && ReadFile(server, &byte, 1, &n, nullptr) &&
        ImpersonateNamedPipeClient(server)) {
        HANDLE token = nullptr;
        anonymous = !OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
        if (!RevertToSelf()) std::abort();
        if (token != nullptr) CloseHandle(token);
    }
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    if (server != INVALID_HANDLE_VALUE) CloseHandle(server);
    return anonymous;
}

TEST_F(StatusPipeTest, AClientWhoseAccountCannotBeReadIsRefusedAndTheRefusalsSummed) {
    if (!AnonymousClientsStayAnonymous()) {
        GTEST_SKIP() << "this system shows the server an anonymous client's account";
    }
    constexpr int kTimes = 20;
    int refused = 0;
    for (int i = 0; i < kTimes; ++i) {
        const HANDLE pipe = Connect(name_, SECURITY_ANONYMOUS);
        ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
        Send(pipe, "relay 3 on\n");
        if (ReadToEnd(pipe) == "refused: the client's account cannot be read\n") ++refused;
    }
    EXPECT_EQ(refused, kTimes);
    EXPECT_EQ(requests_, 0) << "a request of a client that was not identified was served";
    Rounds(2);
    EXPECT_EQ(LogCount("status pipe: refused account"), 1) << log_;
    shift_ = 61;
    Rounds(2);
    EXPECT_EQ(LogCount("status pipe: refused account (unreadable) " + std::to_string(kTimes - 1) +
                       " more times in the last minute"),
              1)
        << log_;
    Rounds(2);
    EXPECT_EQ(LogCount("status pipe: refused account"), 2) << log_;
}

// The event: clear while nothing waits, set once a request has come, and the
// request answered by the Serve that follows; Serve returns at once while a
// client says nothing.
TEST(StatusPipeEvent, IsSetWhileARequestWaitsAndServeNeverWaits) {
    const std::string name = UniqueName();
    StatusServer server([](std::string_view line) { return "ok: " + std::string(line) + "\n"; },
                        nullptr);
    std::string why;
    ASSERT_TRUE(server.Open(name, why)) << why;
    const HANDLE event = static_cast<HANDLE>(server.WaitHandle());
    server.Serve();
    server.Serve();
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    const HANDLE silent = Connect(name);
    ASSERT_NE(silent, INVALID_HANDLE_VALUE);
    ASSERT_EQ(WaitForSingleObject(event, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    server.Serve();
    server.Serve();
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "set although only a silent client is there";
    const HANDLE client = Connect(name);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(Send(client, "status\n"));
    // Connected, then the line: a wake or two, each followed by a Serve.
    DWORD ready = 0;
    for (int i = 0; i < 100 && ready == 0; ++i) {
        if (WaitForSingleObject(event, 100) == WAIT_OBJECT_0) server.Serve();
        PeekNamedPipe(client, nullptr, 0, nullptr, &ready, nullptr);
    }
    EXPECT_EQ(ReadToEnd(client), "ok: status\n");
    server.Serve();
    server.Serve();
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "still set once the answer has gone";
    server.Serve(std::chrono::steady_clock::now() + 3s);
    EXPECT_EQ(ReadToEnd(silent), "error: no request within 2 s\n");
}

// The DACL as the pipe carries it, read back from a client's end, for each
// kind of group name: exactly the instance's account with every right, the
// Administrators and a local group with read and write alone.
struct DaclCase {
    const char* name;
    std::wstring group;
    std::optional<std::wstring> groupSid;
    friend void PrintTo(const DaclCase& c, std::ostream* os) { *os << c.name; }
};

class StatusPipeDacl : public ::testing::TestWithParam<DaclCase> {};

TEST_P(StatusPipeDacl, AdmitsTheAccountTheAdministratorsAndTheGroupAlone) {
    const DaclCase& c = GetParam();
    const std::string name = UniqueName();
    StatusServer server([](std::string_view) { return std::string("ok\n"); }, nullptr);
    server.AllowGroup(c.group);
    std::string why;
    ASSERT_TRUE(server.Open(name, why)) << why;
    const HANDLE pipe =
        CreateFileW(PipeName(name).c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(pipe);
    ASSERT_NE(dacl, nullptr) << "no DACL: everyone may open the pipe";
    struct Ace {
        BYTE type;
        DWORD mask;
        std::wstring sid;
        bool operator==(const Ace&) const = default;
    };
    std::vector<Ace> aces;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        aces.push_back({ace->Header.AceType, ace->Mask, SidText(&ace->SidStart)});
    }
    LocalFree(descriptor);
    const DWORD readWrite = FILE_GENERIC_READ | FILE_WRITE_DATA;
    std::vector<Ace> expected = {{ACCESS_ALLOWED_ACE_TYPE, FILE_ALL_ACCESS, OwnAccount()},
                                 {ACCESS_ALLOWED_ACE_TYPE, readWrite, L"S-1-5-32-544"}};
    if (c.groupSid) expected.push_back({ACCESS_ALLOWED_ACE_TYPE, readWrite, *c.groupSid});
    ASSERT_EQ(aces.size(), expected.size());
    for (std::size_t i = 0; i < aces.size(); ++i) {
        EXPECT_EQ(aces[i].type, expected[i].type) << i;
        EXPECT_EQ(aces[i].mask, expected[i].mask) << i;
        EXPECT_EQ(aces[i].sid, expected[i].sid) << i;
    }
    // Only the instance's account may make an instance of the pipe.
    for (std::size_t i = 1; i < aces.size(); ++i) {
        EXPECT_EQ(aces[i].mask & FILE_CREATE_PIPE_INSTANCE, 0u) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Groups, StatusPipeDacl,
    ::testing::Values(DaclCase{"local_group", L"BUILTIN\\Users", L"S-1-5-32-545"},
                      DaclCase{"no_such_group", L"tav4100-no-such-group", std::nullopt},
                      DaclCase{"a_well_known_account", L"NT AUTHORITY\\SYSTEM", std::nullopt},
                      DaclCase{"the_usual_group", kStatusPipeGroup,
                               LocalGroupSid(kStatusPipeGroup)},
                      DaclCase{"none", L"", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusPipeGroup, IsALocalGroupOrNone) {
    EXPECT_EQ(LocalGroupSid(L"BUILTIN\\Users"), L"S-1-5-32-545");
    EXPECT_EQ(LocalGroupSid(L"BUILTIN\\Administrators"), L"S-1-5-32-544");
    EXPECT_EQ(LocalGroupSid(L"NT AUTHORITY\\SYSTEM"), std::nullopt) << "a well-known account";
    EXPECT_EQ(LocalGroupSid(L"tav4100-no-such-group"), std::nullopt);
    EXPECT_EQ(LocalGroupSid(L""), std::nullopt);
    wchar_t user[256];
    DWORD size = 256;
    ASSERT_TRUE(GetUserNameW(user, &size));
    EXPECT_EQ(LocalGroupSid(user), std::nullopt) << "a user is no group";
}

// Windows' access check on the pipe's descriptor, as the system makes it when
// a client opens the pipe, for an instance that runs as another account and
// clients made from this process's token with groups taken away (deny-only).
HANDLE Token(const std::vector<std::wstring>& denyOnly,
             SECURITY_IMPERSONATION_LEVEL level = SecurityIdentification) {
    HANDLE process = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &process)) return nullptr;
    std::vector<PSID> sids;
    std::vector<SID_AND_ATTRIBUTES> disabled;
    for (const std::wstring& text : denyOnly) {
        PSID sid = nullptr;
        if (!ConvertStringSidToSidW(text.c_str(), &sid)) return nullptr;
        sids.push_back(sid);
        disabled.push_back({sid, 0});
    }
    HANDLE restricted = nullptr;
    HANDLE token = nullptr;
    if (CreateRestrictedToken(process, 0, static_cast<DWORD>(disabled.size()), disabled.data(), 0,
                              nullptr, 0, nullptr, &restricted)) {
        DuplicateTokenEx(restricted, TOKEN_ALL_ACCESS, nullptr, level, TokenImpersonation, &token);
        CloseHandle(restricted);
    }
    for (PSID sid : sids) LocalFree(sid);
    CloseHandle(process);
    return token;
}

bool Admitted(const std::wstring& sddl, HANDLE token) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        ADD_FAILURE() << "cannot read " << std::string(sddl.begin(), sddl.end());
        return false;
    }
    GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                               FILE_ALL_ACCESS};
    BYTE privileges[256];
    DWORD size = sizeof privileges;
    DWORD granted = 0;
    BOOL status = FALSE;
    const BOOL checked =
        AccessCheck(descriptor, token, FILE_GENERIC_READ | FILE_WRITE_DATA, &mapping,
                    reinterpret_cast<PRIVILEGE_SET*>(privileges), &size, &granted, &status);
    LocalFree(descriptor);
    EXPECT_TRUE(checked || GetLastError() == ERROR_ACCESS_DENIED) << GetLastError();
    return checked && status;
}

struct AccessCase {
    const char* name;
    bool ownInstance;  // the instance runs as this process's account
    bool group;        // BUILTIN\Users is the instance's group
    std::vector<std::wstring> denyOnly;
    bool admitted;
    friend void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }
};

class StatusPipeAccess : public ::testing::TestWithParam<AccessCase> {};

TEST_P(StatusPipeAccess, AdmitsTheAccountTheAdministratorsAndTheGroupAlone) {
    const AccessCase& c = GetParam();
    const std::wstring instance = c.ownInstance ? OwnAccount() : L"S-1-5-21-1-2-3-1001";
    const std::wstring sddl = PipeSecurity(
        instance, c.group ? std::optional<std::wstring>(L"S-1-5-32-545") : std::nullopt);
    const HANDLE token = Token(c.denyOnly);
    ASSERT_NE(token, nullptr) << GetLastError();
    EXPECT_EQ(Admitted(sddl, token), c.admitted);
    CloseHandle(token);
}

const std::wstring kAdministrators = L"S-1-5-32-544";
const std::wstring kUsers = L"S-1-5-32-545";

INSTANTIATE_TEST_SUITE_P(
    Table, StatusPipeAccess,
    ::testing::Values(
        AccessCase{"the_instances_account", true, false, {kAdministrators}, true},
        AccessCase{"an_administrator", false, false, {}, true},
        AccessCase{"another_account", false, false, {kAdministrators}, false},
        AccessCase{"another_account_in_the_group", false, true, {kAdministrators}, true},
        AccessCase{
            "another_account_group_deny_only", false, true, {kAdministrators, kUsers}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The same, where the system applies it: opening a pipe of an instance that
// runs as another account, as this account without the Administrators, fails
// with "access denied", and a pipe of this account's instance opens.
TEST(StatusPipeAccessLive, AnotherAccountCannotOpenThePipe) {
    const HANDLE token = Token({kAdministrators}, SecurityImpersonation);
    ASSERT_NE(token, nullptr) << GetLastError();
    const std::wstring own = OwnAccount();
    auto opens = [&](const std::wstring& instance, DWORD& error) {
        // The owner must be this process's account; the entries are the
        // instance's.
        std::wstring sddl = PipeSecurity(instance, std::nullopt);
        sddl = L"O:" + own + L"G:" + own + sddl.substr(sddl.find(L"D:"));
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                  &descriptor, nullptr)) {
            error = GetLastError();
            return false;
        }
        SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
        const std::wstring name = PipeName(UniqueName());
        const HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1,
                                               4096, 4096, 0, &attributes);
        LocalFree(descriptor);
        if (server == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            return false;
        }
        if (!ImpersonateLoggedOnUser(token)) {
            error = GetLastError();
            CloseHandle(server);
            return false;
        }
        const HANDLE client =
            CreateFileW(name.c_str(), GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
                        SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        error = GetLastError();
        if (!RevertToSelf()) std::abort();
        if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
        CloseHandle(server);
        return client != INVALID_HANDLE_VALUE;
    };
    DWORD error = 0;
    EXPECT_TRUE(opens(own, error)) << "this account's own instance: error " << error;
    const bool opened = opens(L"S-1-5-21-1-2-3-1001", error);
    CloseHandle(token);
    if (opened) GTEST_SKIP() << "this system does not apply a pipe's DACL when it is opened";
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// A program that made the name first, with room for more instances or none,
// and a second server of the same name: refused, and named by its process.
TEST(StatusPipeSquatter, IsFoundAndNamed) {
    struct Row {
        const char* what;
        DWORD instances;  // 0: a status server
    };
    for (const Row row : {Row{"unlimited instances", PIPE_UNLIMITED_INSTANCES},
                          Row{"a single instance", 1}, Row{"another server", 0}}) {
        const std::string name = UniqueName();
        HANDLE squatter = INVALID_HANDLE_VALUE;
        std::unique_ptr<StatusServer> first;
        std::string why;
        if (row.instances != 0) {
            squatter = CreateNamedPipeW(PipeName(name).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                        row.instances, 4096, 4096, 0, nullptr);
            ASSERT_NE(squatter, INVALID_HANDLE_VALUE) << row.what << ": " << GetLastError();
        } else {
            first = std::make_unique<StatusServer>(
                [](std::string_view) { return std::string("ok\n"); }, nullptr);
            ASSERT_TRUE(first->Open(name, why)) << why;
        }
        std::atomic<int> served{0};
        StatusServer server(
            [&](std::string_view) {
                ++served;
                return std::string("ok\n");
            },
            nullptr);
        why.clear();
        EXPECT_FALSE(server.Open(name, why)) << row.what;
        EXPECT_NE(why.find("is held already by process " + std::to_string(GetCurrentProcessId())),
                  std::string::npos)
            << row.what << ": " << why;
        server.Serve();
        EXPECT_EQ(served, 0) << row.what;
        if (squatter != INVALID_HANDLE_VALUE) CloseHandle(squatter);
    }
}

// Which server a client believes, by the accounts involved.
struct TrustCase {
    const char* name;
    std::optional<std::wstring> server;
    std::optional<std::wstring> service;
    bool trusted;
    friend void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }
};

class StatusPipeTrust : public ::testing::TestWithParam<TrustCase> {};

TEST_P(StatusPipeTrust, BelievesItsOwnAccountLocalSystemAndTheInstancesService) {
    const TrustCase& c = GetParam();
    EXPECT_EQ(ServerTrusted(c.server, L"S-1-5-21-9-9-9-1000", c.service), c.trusted);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatusPipeTrust,
    ::testing::Values(
        TrustCase{"own_account", L"S-1-5-21-9-9-9-1000", std::nullopt, true},
        TrustCase{"local_system", L"S-1-5-18", std::nullopt, true},
        TrustCase{"another_account", L"S-1-5-21-9-9-9-1001", std::nullopt, false},
        TrustCase{"same_rid_other_machine", L"S-1-5-21-9-9-8-1000", std::nullopt, false},
        TrustCase{"local_service_no_service", L"S-1-5-19", std::nullopt, false},
        TrustCase{"the_instances_service", L"S-1-5-80-1-2-3-4-5", L"S-1-5-80-1-2-3-4-5", true},
        TrustCase{"token_other_than_service", L"S-1-5-21-9-9-9-1001", L"S-1-5-80-1-2-3-4-5", false},
        TrustCase{"token_unread_service_known", std::nullopt, L"S-1-5-19", true},
        TrustCase{"token_unread_no_service", std::nullopt, std::nullopt, false},
        TrustCase{"empty_account", L"", std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The slots: twelve for any account, four at most each, four kept.
TEST(StatusPipeSlots, NoAccountHoldsEverySlotAndSomeAreKept) {
    const SlotHolder owner{L"owner", true};
    const SlotHolder a{L"a", false};
    const SlotHolder b{L"b", false};
    const SlotHolder c{L"c", false};
    const SlotHolder d{L"d", false};
    auto times = [](std::vector<SlotHolder> held, const SlotHolder& who, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) held.push_back(who);
        return held;
    };
    struct Row {
        const char* what;
        std::vector<SlotHolder> held;
        SlotHolder who;
        bool free;
    };
    const std::vector<SlotHolder> twelve = times(times(times({}, a, 4), b, 4), c, 4);
    const Row rows[] = {
        {"empty", {}, a, true},
        {"a has three", times({}, a, 3), a, true},
        {"a has four", times({}, a, 4), a, false},
        {"a has four, b comes", times({}, a, 4), b, true},
        {"others hold twelve", twelve, d, false},
        {"others hold twelve, the owner comes", twelve, owner, true},
        {"the owner holds twelve, another comes", times({}, owner, 12), a, true},
        {"all sixteen held", times(twelve, owner, 4), owner, false},
        {"the owner holds fifteen", times({}, owner, 15), owner, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(StatusServer::SlotFree(row.held, row.who), row.free) << row.what;
    }
}

}  // namespace
}  // namespace tav::remote
