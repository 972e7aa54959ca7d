#include <gtest/gtest.h>
#include "commands.hpp"
TEST(Placeholder, Builds) { EXPECT_TRUE(korvane::shell::is_command("run_korvane")); }
