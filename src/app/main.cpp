#include "app/app.h"

int main(int argc, char** argv) { Program_Main(argc, argv); }
