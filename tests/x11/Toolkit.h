#pragma once
// The fixture form's two toolkits (its Qt widgets and their GTK 3 twin), for the cases that
// run on both.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace kd::test {

enum class Toolkit { qt, gtk };
inline void PrintTo(Toolkit t, std::ostream *os) { *os << (t == Toolkit::qt ? "Qt" : "GTK"); }
// The instance names of a suite over both.
inline std::string toolkitName(const ::testing::TestParamInfo<Toolkit> &info) {
    return info.param == Toolkit::qt ? "Qt" : "Gtk";
}

}  // namespace kd::test
