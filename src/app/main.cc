/*
 * Hands the command line to ordivexMain and returns its status.
 */
#include "app/app.h"

int main(int argc, char** argv) { return ordivex::ordivexMain(argc, argv); }
