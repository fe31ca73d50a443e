#include "exporter/service.h"

namespace exporter::service {

// A service manager here (systemd and the like) runs the exporter as a plain
// process: stopped by SIGTERM, its messages on standard error.
bool RunUnderServiceManager(const ServiceBody& /*body*/, int& /*status*/) { return false; }

}  // namespace exporter::service
