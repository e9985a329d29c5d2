// The table of checks: every id in its place, every prerequisite runs first.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "check/table.h"

namespace {

TEST(Table, IdsInOrderNamesUniqueAndNeedsRunEarlier) {
    const std::set<std::string> groups = {"method", "auth", "connect", "request", "bind", "udp", "kit", "measure"};
    std::set<std::string> names;
    for (int i = 0; i < check::kCheckCount; ++i) {
        const check::CheckRow& row = check::kCheckTable[i];
        EXPECT_EQ(row.id, i) << row.name;
        // The second of insert's result is false for a name already seen, so a duplicate fails at
        // its later row.
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        // The id begins with its group, but for the measures.
        std::string name = row.name;
        std::string group = row.group;
        EXPECT_TRUE(groups.count(group)) << name;
        if (group != "measure") {
            // The dot is compared too: for group "udp" the first 4 characters must be "udp.", so a
            // name like "udpx.echo" would fail.
            EXPECT_EQ(name.substr(0, group.size() + 1), group + ".") << name;
        }
        std::string section = row.section;
        EXPECT_TRUE(section.rfind("RFC 1928 §", 0) == 0 || section.rfind("RFC 1929 §", 0) == 0 ||
                    section == (group == "measure" ? "measure" : "kit"))
            << name << ": " << section;
        EXPECT_EQ(row.level == check::Level::Info, group == "measure") << name;
        EXPECT_NE(row.run, nullptr) << name;
        // Fatal, unlike the other expectations, because the loop below indexes needs up to this
        // count.
        ASSERT_LE(row.need_count, 4) << name;
        // Strictly less, so no row can need itself, and since each id is its place in the table,
        // no cycle can form.
        for (int n = 0; n < row.need_count; ++n) EXPECT_LT(row.needs[n], row.id) << name;
        EXPECT_EQ(check::find_check(row.name), &row);
    }
    EXPECT_EQ(check::find_check("connect.all"), nullptr);
    EXPECT_EQ(check::find_check(""), nullptr);
}

}  // namespace
