// The engine fingerprint, fixed when this build was compiled.
#include "storage/fingerprint.h"

#include "corvalen/fingerprint.h"

namespace corvalen {

std::string engine_fingerprint() { return CORVALEN_ENGINE_FINGERPRINT; }

}  // namespace corvalen
