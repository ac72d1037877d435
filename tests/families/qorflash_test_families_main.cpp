// qorflash with the test families added: the program as shipped, plus the
// interface kinds only the tests know.

#include "app/app.h"
#include "families/test_families.h"

int main(int argc, char** argv) {
    Add_Test_Families(true);
    Program_Main(argc, argv);
}
