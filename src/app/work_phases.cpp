#include "app/app.h"

// The script run arrives with the script engine; until then a run that gets
// this far stops as aborted rather than pretending success.
int16_t Script_Run(std::string& detail) {
    (void)detail;
    return 2;
}
