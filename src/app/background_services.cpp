#include "app/background_services.h"

#include <pthread.h>

#include <system_error>

namespace lumora::app {

BackgroundServices::~BackgroundServices() { stop_all(); }

Status BackgroundServices::start(std::string name, Body body, Wake wake) {
  Service service{std::move(name), std::make_unique<ServiceStop>(), std::move(wake), {}};
  try {
    service.thread = std::thread([stop = service.stop.get(), body = std::move(body)] { body(*stop); });
  } catch (const std::system_error& error) {
    return fail("无法启动后台线程 " + service.name + ": " + error.what());
  }
  pthread_setname_np(service.thread.native_handle(), service.name.substr(0, 15).c_str());
  services_.push_back(std::move(service));
  return {};
}

void BackgroundServices::stop_all() {
  for (auto service = services_.rbegin(); service != services_.rend(); ++service) {
    service->stop->request();
    if (!service->thread.joinable()) continue;
    if (service->wake) service->wake(service->thread.native_handle());
    service->thread.join();
  }
  services_.clear();
}

std::vector<std::string> BackgroundServices::names() const {
  std::vector<std::string> names;
  for (const auto& service : services_) names.push_back(service.name);
  return names;
}

}  // namespace lumora::app
