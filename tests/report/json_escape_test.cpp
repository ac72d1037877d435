// The writer's strings read back by Python's json module, byte strings that
// are not UTF-8 included: each must decode to what Python makes of the same
// bytes, and be spelled exactly as json.dumps(..., ensure_ascii=False)
// spells it.

#include <gtest/gtest.h>

#include "report/json_writer.h"
#include "support/process.h"

namespace {

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

}  // namespace

TEST(JsonEscape, AgreesWithPythonsJson) {
    const std::vector<std::string> inputs = {
        "",
        "plain text",
        "quote \" backslash \\ slash /",
        std::string("controls \x01\x02\x1f nul ", 16) + std::string(1, '\0') + " end",
        "\b\f\n\r\t",
        "DEL \x7f",
        "Prüfung äöü ß €",
        "\xF0\x9F\x98\x80 four bytes",
        "\xE2\x80\xA8 line separator",
        "latin-1 \xE4\xF6\xFC",
        "stray continuation \x80\xBF",
        "cut short \xE2\x82",
        "cut at the end \xF0\x9F\x98",
        "overlong \xC0\xAF \xE0\x80\xAF",
        "surrogate \xED\xA0\x80",
        "beyond U+10FFFF \xF4\x90\x80\x80",
        "C:\\Programme\\Prüfstand\\app.s19",
    };
    Temp_Dir dir;
    Json_Writer w;
    w.Begin_Array();
    std::string hex_lines;
    for (const std::string& s : inputs) {
        w.String(s);
        hex_lines += Hex(s) + "\n";
    }
    w.End_Array();
    std::string quoted;
    for (const std::string& s : inputs) quoted += Json_Quoted(s) + "\n";
    const std::string doc = dir.Write("doc.json", w.Text());
    const std::string hexes = dir.Write("inputs.hex", hex_lines);
    const std::string spelled = dir.Write("quoted.txt", quoted);

    Process_Options o;
    o.args = {"-c",
              "import json, sys\n"
              "doc = json.load(open(sys.argv[1], encoding='utf-8'))\n"
              "inputs = [bytes.fromhex(h).decode('utf-8', 'replace') for h in open(sys.argv[2]).read().split('\\n')[:-1]]\n"
              "spelled = open(sys.argv[3], encoding='utf-8').read().split('\\n')[:-1]\n"
              "assert len(doc) == len(inputs) == len(spelled), (len(doc), len(inputs), len(spelled))\n"
              "for i, (got, want, text) in enumerate(zip(doc, inputs, spelled)):\n"
              "    if got != want: print(i, 'decodes to', repr(got), 'not', repr(want))\n"
              "    if text != json.dumps(want, ensure_ascii=False): print(i, 'spelled', text, 'not', json.dumps(want, ensure_ascii=False))\n"
              "print('checked', len(doc))\n",
              doc, hexes, spelled};
    Process_Result r = Run_Process("/usr/bin/python3", o);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "checked " + std::to_string(inputs.size()) + "\n");
}
