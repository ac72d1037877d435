#include "can/driver_error_text.h"

#include "common/text.h"
#include "messages/messages.h"

namespace {

std::string Hex_Na(int32_t code) { return "n/a (0x" + Hex_Upper(static_cast<uint32_t>(code)) + ")"; }

}  // namespace

std::string Pcan_Catalogue_Error_Text(int32_t code) {
    struct Row {
        int32_t code;
        int16_t message;
    };
    static constexpr Row kRows[] = {
        {0x0000, 54}, {0x0001, 55}, {0x0002, 56}, {0x0004, 57}, {0x0008, 58},
        {0x0010, 59}, {0x0020, 60}, {0x0040, 61}, {0x0080, 62}, {0x0100, 63},
        {0x0200, 64}, {0x0400, 65}, {0x0800, 66}, {0x1400, 67}, {0x1800, 68},
        {0x1C00, 69}, {0x2000, 70}, {0x4000, 71}, {0x8000, 72}, {0x10000, 27},
    };
    // Whole values only: a combination of bits is not a known status.
    for (const Row& r : kRows)
        if (r.code == code) return GetLngText(r.message);
    return Hex_Na(code);
}

std::string Sontheim_Error_Text(int32_t code) {
    switch (code) {
        case 0: return "No error";
        case -1: return "Receive-Timeout";
        case -2: return "Transmit-Timeout";
        case -3: return "Error on CAN-Bus (Bus-Off)";
        case -4: return "No filter is enabled";
        case -5: return "Identifier already enabled";
        case -6: return "Identifier not enabled";
        case -7: return "Parameter is not valid or nullpinter detected";
        case -8: return "Not a valid handle. Call function canOpen at first.";
        case -9: return "It was tried to open more than 512 handles";
        case -10: return "Error on initialising the hardware";
        case -11:
        case -15:
        case -16: return "Currently not used / reserved";
        case -12: return "A driver component is missing or failing";
        case -13:
            return "Baudrate already set by another handle. No rights (no owner) to change baudrate.";
        case -14: return "Baudrate not set before";
        case -17: return "Net is not available. Maybe hardware is unplugged.";
        case -18:
            return "Net does not exist. New nets (CAN interfaces) could be available in future "
                   "versions.";
        case -19:
        case -20: return "Maximum of ten filters already set for this handle";
        case -21: return "Windows-driver / DLL not installed";
        case -22:
            return "Handle is not allowed (not owner) to set baudrate. Please take a look at "
                   "function canSetBaudrateForce.";
        case -23: return "Installed firmware not working with this API version.";
        case -24:
            return "Automatic firmware-upgrade has detected an invalid firmware (checksum "
                   "mismatch). Installed firmware is not working with windows (RMos FW on "
                   "PowerPCI)";
        case -25: return "Firmware-upgrade failed.";
        case -26: return "Hardware is not longer supported.";
        case -27: return "Opening a file failed.";
        case -100: return "Getting device information failed (PowerPCI & PC104)";
        case -101:
        case -103: return "Resource issue (PowerPCI & PC104)";
        case -102: return "Resource issue, no interrupt (PowerPCI & PC104)";
        case -104: return "Software-synchronisation failed. OS resource issue.";
        case -105:
        case -107:
        case -108:
        case -109:
        case -110: return "Currently not used / reserved.";
        case -106: return "Net not available (non plug & play)";
        case -111: return "Issues to communicate with windows-service";
        case -112: return "Not possible to initialize more channels.";
        case -113: return "Passed pointer to variable too small";
        case -114: return "Only 16 bridge-filters can be set for one net. Limit is reached.";
        case -200:
            return "Communication with hardware is not working properly. Hardware is not "
                   "responding.";
        case -201: return "More than 512 different process connected to API.";
        case -65536:
        case 0x0FFF0000: return "Function is failing.";
        default: return Hex_Na(code);
    }
}

std::string Vector_Error_Text(int32_t code) {
    switch (code) {
        case 0: return "The driver call was successful.";
        case 10: return "The receive queue of the port is empty.\r\nThe user can proceed normally.";
        case 11:
            return "The transmit queue of a channel is full.\r\nThe transmit event will be lost.";
        case 12: return "The hardware is  busy  and  not  able to transmit an event at once.";
        case 14:
            return "Only used in the  MOST option to differ between the free- and 'MOST "
                   "Analyses' library.";
        case 101: return "At least one parameter passed to the driver was wrong or invalid.";
        case 111: return "The driver attempted to access a channel with an invalid index.";
        case 112:
            return "The user made a call to a port specifying channel(s) for which he had not "
                   "declared access at opening of the port.";
        case 113:
            return "The user called a port function whose execution must be online, but the port "
                   "is offline.";
        case 116:
            return "The user called a function whose desired channels must be offline, but at "
                   "least one channel is online.";
        case 117: return "The user called a feature which is not implemented.";
        case 118: return "The driver attempted to access a port by an invalid pointer or index.";
        case 121:
            return "The timeout condition occurred while waiting for the response event of  a "
                   "command.";
        case 129:
            return "The hardware is not present (or could not be found) at a channel. This may "
                   "occur with removable hardware or faulty hardware.";
        case 201:
            return "The attempt to load or open the driver failed. Reason could be the driver "
                   "file which cannot be found, is already loaded or part of a previously "
                   "unloaded driver.";
        case 202:
            return "The user called a function with the wrong bus type. (e.g. try to activate a "
                   "LIN channel for CAN).";
        case 255: return "An unspecified error occurred.";
        default: return "n/a (" + std::to_string(code) + ")";
    }
}
