#include "common/Exception.h"

#include <sstream>

#include <gtest/gtest.h>

namespace {

using v::common::Exception;
using v::common::Message;

TEST(ExceptionTest, WhatTextCarriesTheCodeInHex) {
    struct Case {
        bool withCode;
        std::int32_t code;
        const char* text;
        const char* what;
    };
    const Case cases[] = {
        {false, 0, "Bad value", "Bad value"},
        {true, 4660, "Bad value", "[0x00001234]Bad value"},
        {true, -1, "m", "[0xffffffff]m"},
        {true, 255, "m", "[0x000000ff]m"},
        {true, 0, "", "[0x00000000]"},
    };
    for (const auto& c : cases) {
        const Exception e = c.withCode ? Exception(c.code, Message(c.text)) : Exception(Message(c.text));
        EXPECT_STREQ(e.what(), c.what) << c.text;
        EXPECT_EQ(e.getCode(), c.withCode ? c.code : 0);
    }
}

TEST(ExceptionTest, ErrorCodeToString) {
    EXPECT_EQ(Exception::errorCodeToString(10, 4), "000a");
    EXPECT_EQ(Exception::errorCodeToString(0, 8), "00000000");
    EXPECT_EQ(Exception::errorCodeToString(-1, 8), "ffffffff");
    EXPECT_EQ(Exception::errorCodeToString(0x7fffffff, 8), "7fffffff");
}

TEST(ExceptionTest, StreamingWritesTheMessageAndALineEndButNoCode) {
    std::ostringstream m;
    m << Message("hello");
    EXPECT_EQ(m.str(), "hello\n");

    std::ostringstream e;
    e << Exception(255, Message("broken"));
    EXPECT_EQ(e.str(), "broken\n");
}

TEST(ExceptionTest, CanBeThrownAndCaughtAsStdException) {
    try {
        throw Exception(1, Message("x"));
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "[0x00000001]x");
    }
}

}  // namespace
