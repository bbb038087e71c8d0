// The shared pieces: the hex texts, the version's two forms and the
// descriptor holder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/Hex.h"
#ifndef _WIN32
#include "base/UniqueFd.h"
#endif

namespace tav {
namespace {

struct HexCase {
    std::uint32_t value;
    int digits;
    const char* text;
};

class Hex : public ::testing::TestWithParam<HexCase> {};

TEST_P(Hex, IsUpperCaseWithItsPrefixAndAtLeastItsDigits) {
    EXPECT_EQ(HexText(GetParam().value, GetParam().digits), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Values, Hex,
                         ::testing::Values(HexCase{0x378, 3, "0x378"}, HexCase{0x3BC, 3, "0x3BC"},
                                           HexCase{0x5, 3, "0x005"}, HexCase{0x1278, 3, "0x1278"},
                                           HexCase{0xDEADBEEF, 8, "0xDEADBEEF"}));

TEST(ByteText, HasTwoDigits) {
    EXPECT_EQ(ByteText(0x00), "0x00");
    EXPECT_EQ(ByteText(0x05), "0x05");
    EXPECT_EQ(ByteText(0x81), "0x81");
    EXPECT_EQ(ByteText(0xFF), "0xFF");
}

TEST(Version, TheCaptionsIsTheNumberWithoutItsDot) {
    std::string number = TAV_VERSION;
    const std::size_t dot = number.find('.');
    ASSERT_NE(dot, std::string::npos);
    number.erase(dot, 1);
    EXPECT_EQ(std::string_view(TAV_CAPTION_VERSION), "v" + number);
}

#ifndef _WIN32
// Whether `fd` is an open descriptor of this process.
bool Open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesWhatItHoldsOnceWhenItGoesOrIsReset) {
    int fd = -1;
    {
        const UniqueFd held(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        fd = held.Get();
        ASSERT_TRUE(held.Valid());
        EXPECT_TRUE(Open(fd));
    }
    EXPECT_FALSE(Open(fd));

    UniqueFd first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int a = first.Get();
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.Valid());
    EXPECT_EQ(second.Get(), a);
    EXPECT_TRUE(Open(a));
    const int b = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    second.Reset(b);
    EXPECT_FALSE(Open(a));
    EXPECT_TRUE(Open(b));
    second = UniqueFd();
    EXPECT_FALSE(Open(b));
    EXPECT_FALSE(second.Valid());
}

TEST(UniqueFd, ReleasedIsLeftOpen) {
    UniqueFd held(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int fd = held.Release();
    EXPECT_FALSE(held.Valid());
    held.Reset();
    EXPECT_TRUE(Open(fd));
    ::close(fd);
}
#endif

}  // namespace
}  // namespace tav
