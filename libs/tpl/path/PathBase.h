#pragma once
// Base of the older path family, kept beside the PathBaseNew family: the
// same stored path record and error code, queries taking their parameters
// by value. Owned by its single user and used from that user's thread only;
// nothing allocates after construction.
#include <cstdint>

#include "mbl/Matrix.h"
#include "tpl/path/PathInputParams.h"
#include "tpl/path/PathOutputParams.h"

namespace v {
namespace tpl {

class PathBase {
public:
    PathBase() = default;
    PathBase(const PathBase&) = delete;
    PathBase& operator=(const PathBase&) = delete;
    virtual ~PathBase() = default;

    virtual int calParams() = 0;
    // The base answers zeros.
    virtual v::mbl::Vector3 pathPoint(double u);
    virtual v::mbl::Vector3 pathTangent(double u);
    virtual v::mbl::Vector3 pathNormal(double u);
    virtual v::mbl::Vector3 pathVelo(double u, double du);
    virtual v::mbl::Vector3 pathAcc(double u, double du, double ddu);
    virtual double getLength(double u0, double u1);
    virtual int getError();
    virtual PathOutputParams* getResult() = 0;

    // Not read by the family's curves, which take their points through
    // setPath.
    PathInputParams m_pathInput;
    int32_t m_error = 0;
};

}  // namespace tpl
}  // namespace v
