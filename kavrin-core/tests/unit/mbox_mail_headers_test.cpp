// The mail test of imported files: only the top-level header block counts, and the last header of a name.
#include <gtest/gtest.h>

#include "mbox/mail_headers.hpp"

using namespace kavrin_core;
using namespace kavrin_core::mbox;

namespace {

// Input from which no headers can be read is not mail either; the check on h also guards the
// dereference.
bool is_mail(std::string_view raw) {
    const auto h = read_mail_headers(raw);
    return h && looks_like_mail(*h);
}

}  // namespace

TEST(MailTest, WhatCountsAsMail) {
    struct Case { std::string raw; bool mail; };
    // One usable header is enough: the blank From is outweighed by "Subject: hi". A header whose
    // value is blank or unusable does not count, as with "Message-ID: <>" or day 40 in a Date. A
    // leading mbox "From " line and leading blank lines are skipped before the block starts.
    const Case cases[] = {
        {"From: a@example.org\r\n\r\nbody", true},
        {"To: undisclosed-recipients:;\r\n\r\n", true},
        {"Cc: Alice\r\n", true},
        {"From:   \r\nSubject: hi\r\n", true},
        {"Subject: =?UTF-8?B?w6k=?=\r\n", true},
        {"Date: Wed, 17 Jul 1996 02:23:25 -0700\r\n", true},
        {"Message-ID: <a@example.org>\r\n", true},
        {"Received: from a by b; Wed, 17 Jul 1996 02:23:25 -0700\r\n\r\nonly received", true},
        {"From bob\r\nSubject: after an mbox line\r\n", true},
        {"\r\n\r\nSubject: after blank lines\r\n", true},
        {"Subject:   \r\n", false},
        {"Date: yesterday\r\n", false},
        {"Date: 40 Jul 1996 02:23:25 -0700\r\n", false},
        {"Message-ID: <>\r\n", false},
        {"Received: \xFF\xFE\r\n", false},
        {"X-Other: 1\r\n\r\n", false},
        {"X-Other: 1\r\n\r\nFrom: a@example.org\r\nSubject: in the body\r\n", false},
        {"Subject: hi\r\nSubject: \r\n", false},  // the last Subject is the one read
        {"hello world\r\nno colon here\r\n", false},
        {"\x89PNG\r\n\x1A\n\x00\x00", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_mail(c.raw), c.mail) << c.raw;
}

TEST(MailTest, LastSubjectAndDate) {
    const auto h = read_mail_headers(
        "Subject: first\r\nDate: garbage\r\nSubject:  =?UTF-8?Q?caf=C3=A9?=\r\n   au lait \r\n"
        "Date: Wed, 17 Jul 1996 02:23:25 +0300\r\n\r\nSubject: body\r\n");
    ASSERT_TRUE(h);
    // The encoded word is decoded, the line fold with its three spaces becomes one space, and the
    // outer white space is trimmed.
    EXPECT_EQ(subject_text(*h), "caf\xC3\xA9 au lait");
    const auto d = date_value(*h);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->unix_seconds, 837559405);  // 1996-07-16T23:23:25Z: the +0300 is subtracted
    // The offset is kept in minutes: +0300 is 3 * 60 = 180.
    EXPECT_EQ(d->offset_minutes, 180);
    // Headers are read successfully here, so a missing Subject or Date shows up as nullopt from
    // the accessors and not as a failed read.
    const auto none = read_mail_headers("X: 1\r\n");
    ASSERT_TRUE(none);
    EXPECT_EQ(subject_text(*none), std::nullopt);
    EXPECT_EQ(date_value(*none), std::nullopt);
}
