// Typed reads of the programs' settings: what reads, and what keeps its default and is named.
#include "hostkit/HostSettings.h"

#include "foundation/StdRegIniMnpl.h"

#include <gtest/gtest.h>

using namespace zel;

TEST(SettingsReader, ValuesThatReadAndValuesThatKeepTheirDefault)
{
    struct TCase {
        const char* Text;
        bool IsNumber;  // as an integer, else as a Boolean
        int32_t Expected;
        bool Fault;
    };
    const TCase cases[] = {
        {"4711", true, 4711, false},   {" -12", true, -12, false}, {"+0", true, 0, false},     {"000", true, 0, false},
        {"abc", true, 7, true},        {"12abc", true, 7, true},   {"", true, 7, true},        {"1.5", true, 7, true},
        {"2147483648", true, 7, true}, {"True", false, 1, false},  {"false", false, 0, false}, {"0", false, 0, false},
        {"0.0", false, 0, false},      {"2", false, 1, false},     {"maybe", false, 1, true},  {"", false, 1, true},
        {"no", false, 1, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TReginiObj store;
        store.WriteValue("S", "Key", TValue(c.Text), false);
        TSettingsReader read(store);
        const int32_t value = c.IsNumber ? read.Integer("S", "Key", 7) : read.Boolean("S", "Key", true);
        EXPECT_EQ(value, c.Expected);
        ASSERT_EQ(read.Faults().size(), c.Fault ? 1u : 0u);
        if (c.Fault) {
            EXPECT_EQ(read.Faults()[0], std::string("Setting [S] Key=\"") + c.Text + "\" is not "
                                            + (c.IsNumber ? "a number; the default 7" : "a Boolean; the default true")
                                            + " is used");
        }
    }
    // A missing key keeps its default silently; a control character in a value is shown escaped.
    TReginiObj store;
    store.WriteValue("S", "Bad", TValue("a\tb"), false);
    TSettingsReader read(store);
    EXPECT_EQ(read.Integer("S", "Missing", 5), 5);
    EXPECT_FALSE(read.Boolean("S", "Missing", false));
    EXPECT_EQ(read.Integer("S", "Bad", 5), 5);
    ASSERT_EQ(read.Faults().size(), 1u);
    EXPECT_EQ(read.Faults()[0], "Setting [S] Bad=\"a{9}b\" is not a number; the default 5 is used");
}
