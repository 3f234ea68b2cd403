#pragma once
// Names of parameterised test instances, taken from their rows' names.
#include <gtest/gtest.h>

#include <string>

namespace tpltest {

struct RowName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
        return std::string(info.param.name);
    }
};

}  // namespace tpltest
