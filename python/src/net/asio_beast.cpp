// Asio's and Beast's compiled parts (their src.hpp), built once here rather
// than in every file that includes them. Every user of these libraries sees
// BOOST_ASIO_SEPARATE_COMPILATION and BOOST_BEAST_SEPARATE_COMPILATION
// through the tolvan_asio target.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
