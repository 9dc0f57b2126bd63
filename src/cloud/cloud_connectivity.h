#pragma once
// CloudConnectivity: whether the cloud service can be reached now, as the upload worker asks it
// before each send. It must change by itself when the service goes away or comes back, without a
// send having to try first: a flag that only a send could set would keep the worker from ever
// sending again after an outage.

namespace pacenet::cloud {

class CloudConnectivity {
 public:
  virtual ~CloudConnectivity() = default;
  // Safe to call from any thread.
  virtual bool connected() const = 0;
};

}  // namespace pacenet::cloud
