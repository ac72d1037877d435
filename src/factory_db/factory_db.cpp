#include "factory_db/factory_db.h"

#include "messages/messages.h"
#include "platform/platform.h"

Factory_DB_State& Factory_DB() {
    static Factory_DB_State state;
    return state;
}

void Factory_DB_Reset() { Factory_DB() = Factory_DB_State{}; }

int16_t DB_ADO_Read_Werksdaten(int16_t mode, Werksdaten& record, const std::string& part_number,
                               std::string& error_text) {
    (void)mode;
    (void)record;
    (void)part_number;
    (void)error_text;
    const Factory_DB_State& db = Factory_DB();
    if (!FileExists(db.Werksdaten_Path)) {
        // The first line is German in both languages: it names the database
        // the way the production department's tools do.
        const std::string text =
            GetLngText(1233) + db.Werksdaten_Path + "\r\n" + GetLngText(169);
        const std::string title = "DB_ADO_Read_Werksdaten";
        if (db.message_box) {
            db.message_box(title, text);
        } else {
            Platform_Message_Box(title, text, true, Box_Icon::Information);
        }
        return kWerksdatenNotFound;
    }
    // No database format is known to this program: an existing file cannot be
    // read either, and the caller must not take it for data.
    return kWerksdatenNotFound;
}
