// OstrelService with a 100 ms start-up step and listeners on 127.0.0.1, so
// the lifecycle tests need not wait 4 seconds.
#include "service/program_body.h"

int main(int argc, char** argv) {
  ostrel::service::TOstrelOptions options;
  options.InitIntervalMs = 100;
  options.BindAddress = "127.0.0.1";
  return ostrel::service::OstrelServiceMain(argc, argv, options);
}
