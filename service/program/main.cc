// OstrelService: the collector run as a service (or in the foreground).
#include "service/program_body.h"

int main(int argc, char** argv) { return ostrel::service::OstrelServiceMain(argc, argv); }
