#include "app/app.h"

// The SCAN and download run and the script run arrive with the bootloader
// protocol; until then a run that gets this far stops as aborted rather than
// pretending success.
int16_t Scan_And_Download_Run(std::string& detail) {
    (void)detail;
    return 2;
}

int16_t Script_Run(std::string& detail) {
    (void)detail;
    return 2;
}
