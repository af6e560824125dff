// SPDX-License-Identifier: BSD-3-Clause
// A line setting from its text, for tests that open ports with one.
#pragma once

#include <gtest/gtest.h>

#include "line/serial/line_settings.h"

inline LineSettings line_setting(const char *text) {
    LineSettings s = kLine8N1;
    char why[200];
    EXPECT_EQ(line_settings_parse(text, &s, why, sizeof why), 0) << text << ": " << why;
    return s;
}
