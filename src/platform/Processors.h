// How many processors this process may keep busy at once, for those that size their own
// thread pools by it.
#pragma once

namespace qp {

// The processors this process may use; at least 1.
int ProcessorCount();

}  // namespace qp
