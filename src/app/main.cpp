#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/recorder_app.h"
#include "audio/capture_engine.h"
#include "platform/sys/startup_trace.h"

int main(int argc, char** argv) {
  vt::sys::MarkStartupStep("main");
  vt::StartOptions options;
  std::string error;
  if (!vt::ParseStartOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    std::fprintf(stderr, "voxtape: %s\nusage: voxtape [--scale 1|2|3]\n", error.c_str());
    return 2;
  }
  // Lives for the whole process and completes a running recording when it ends.
  auto engine = std::make_unique<vt::audio::CAviFile>();
  vt::CRecorderApp app(*engine, options);
  return app.Run();
}
