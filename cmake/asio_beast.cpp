// Asio and Beast compiled once for the whole tree. Every target that links Boost::headers builds
// with BOOST_ASIO_SEPARATE_COMPILATION and BOOST_BEAST_SEPARATE_COMPILATION (set in
// cmake/Dependencies.cmake), so their headers only declare what this translation unit defines
// instead of every user compiling the whole library again.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
