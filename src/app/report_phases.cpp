#include "app/app.h"
#include "cli/cmdline.h"
#include "console/console.h"
#include "messages/messages.h"
#include "report/run_report.h"

int16_t Report_Start_Phase(const std::vector<std::string>& args, std::string& detail) {
    const std::string& path = Settings().ReportFile;
    if (path.empty()) return kResultOk;
    std::string reason;
    if (Report_Start(path, args, reason)) return kResultOk;
    detail = path;
    return kResultReportFile;
}

int16_t Report_End_Phase(int16_t code, const std::string& detail, const std::string& index_list) {
    if (!Report_Active()) return code;
    const std::string text = ExitCodeText(code, Result_Detail(code, detail), index_list);
    // The same text in English, for readers who do not read the run's language.
    const int16_t language = Messages().LngId;
    Messages_Set_Language(2);
    const std::string text_en = ExitCodeText(code, Result_Detail(code, detail), index_list);
    Messages_Set_Language(language);
    std::string reason;
    if (Report_Finish(code, text, text_en, reason)) return code;
    if (code != kResultOk) {
        PrintLine("\r\n" + ExitCodeText(kResultReportFile, Settings().ReportFile, ""), true);
        return code;
    }
    Print_Result_Line(kResultReportFile, Settings().ReportFile, "");
    return kResultReportFile;
}
