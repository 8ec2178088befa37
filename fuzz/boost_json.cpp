// Boost.JSON compiled from source with the fuzzing sanitizers.
#include <boost/json/src.hpp>
