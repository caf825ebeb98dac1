/*
 * Passes control, and the exit code, to the manager's program body with default options.
 */
#include "manager/app/program_body.h"

int main(int argc, char** argv) { return ostrel::manager::OstrelManagerMain(argc, argv); }
