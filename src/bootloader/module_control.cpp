#include "bootloader/module_control.h"

#include "bootloader/exchange.h"
#include "bootloader/flasher.h"
#include "bootloader/identifiers.h"
#include "bootloader/protocol_codes.h"
#include "messages/messages.h"

int16_t Modul_adressieren(const CAN_Frame& request, int16_t retries, int16_t quiet,
                          std::string& error_text) {
    (void)quiet;
    std::string ignored;
    CAN_Interface_Reset(0, ignored);
    Exchange_Accept accept;
    accept.id = Ids().Id_Answer;
    accept.msg_type = request.MSGTYPE;
    accept.any_length = true;
    // An answer whose second byte names another request (a late or second
    // answer to an earlier one) does not answer the addressing.
    accept.fits = [](const CAN_Frame& f) {
        const bool answers_a_request = f.LEN >= 2 && (f.DATA[0] == kAnswerPositive || f.DATA[0] == kAnswerRefused);
        return !answers_a_request || f.DATA[1] == kSubAddress;
    };
    CAN_Frame answer{};
    const int16_t r = Blocking_Exchange(request, retries, accept, answer, true);
    if (r == kExchangeNotSent) {
        error_text = GetLngText(529);
        return 2;
    }
    if (r == kExchangeTimedOut) {
        CAN_Frame copy = request;
        error_text = GetLngText(480) + Trace_Text(copy) + ")";
        return 1;
    }
    if (answer.LEN != 8 || answer.DATA[0] != kAnswerPositive || answer.DATA[1] != kSubAddress) {
        error_text = GetLngText(528) + Trace_Text(answer);
        return 2;
    }
    int16_t result = 0;
    for (int i = 2; i <= 5; ++i) {
        if (request.DATA[i] != answer.DATA[i]) {
            result = 2;
            error_text = GetLngText(527) + std::to_string(i) + " => " +
                         std::to_string(request.DATA[i]) + " <> " + std::to_string(answer.DATA[i]);
        }
    }
    return result;
}

int16_t Send_Control_Command(const CAN_Frame& command, std::string& error_text) {
    const int16_t r = Modul_adressieren(Flasher().Module_Address_Frame, 1, 0, error_text);
    if (r == 0) Send_Frame(command, 0);
    return r;
}
