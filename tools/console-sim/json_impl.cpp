// Boost.JSON and Boost.URL are used header-only: their compiled parts live in this one file.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
