// The report's pure parts: SHA-256 against the published vectors, the UTC
// time text, and the JSON writer's shape.

#include <gtest/gtest.h>

#include "report/json_writer.h"
#include "report/run_report.h"
#include "report/sha256.h"

TEST(Sha256, PublishedVectors) {
    // FIPS 180-4's examples (one and two blocks) and the million "a".
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Sha256_Hex(c.input), c.digest) << c.input.size() << " bytes";
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
    const std::string whole(200, 'x');
    for (size_t cut : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 199u}) {
        Sha256 sha;
        sha.Add(std::string_view(whole).substr(0, cut));
        sha.Add(std::string_view(whole).substr(cut));
        std::string hex;
        for (uint8_t b : sha.Finish()) {
            static const char kDigits[] = "0123456789abcdef";
            hex += kDigits[b >> 4];
            hex += kDigits[b & 15];
        }
        EXPECT_EQ(hex, Sha256_Hex(whole)) << cut;
    }
}

TEST(ReportTime, UtcIsoTextWithMilliseconds) {
    const struct {
        int64_t epoch_ms;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {951782400123, "2000-02-29T00:00:00.123Z"},
        {951868799999, "2000-02-29T23:59:59.999Z"},
        {1797514018158, "2026-12-17T13:26:58.158Z"},
        {4107542399001, "2100-02-28T23:59:59.001Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(Report_Utc_Text(c.epoch_ms), c.text) << c.epoch_ms;
}

TEST(JsonWriter, NestsAndIndents) {
    Json_Writer w;
    w.Begin_Object();
    w.Key("a");
    w.Number(-3);
    w.Key("list");
    w.Begin_Array();
    w.Bool(true);
    w.Null();
    w.Begin_Object();
    w.End_Object();
    w.Begin_Array();
    w.End_Array();
    w.String("x");
    w.End_Array();
    w.End_Object();
    EXPECT_EQ(w.Text(), "{\n  \"a\": -3,\n  \"list\": [\n    true,\n    null,\n    {},\n    [],\n    \"x\"\n  ]\n}\n");
}
