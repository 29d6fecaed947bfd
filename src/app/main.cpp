// Program entry: everything happens in appMain.
#include "app/program.h"

int main(int argc, char** argv) { return appMain(argc, argv); }
