#include "core/uuid.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace tolva {

std::string new_uuid_v4() {
  // random_generator draws from getrandom / /dev/urandom; one per thread, since it is not
  // safe to share.
  thread_local boost::uuids::random_generator gen;
  return boost::uuids::to_string(gen());
}

}  // namespace tolva
