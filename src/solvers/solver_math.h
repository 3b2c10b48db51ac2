// The math the solvers use, under its short names.
#pragma once

#include "math/mathf.h"
#include "math/plane.h"
#include "math/quaternion.h"
#include "math/vector.h"

namespace SDKVelto {

using velto::Angle;
using velto::Clamp;
using velto::Clamp01;
using velto::Cross;
using velto::Dot;
using velto::FromEuler;
using velto::IsFinite;
using velto::LookRotation;
using velto::Normalize;
using velto::Plane;
using velto::Quaternion;
using velto::Slerp;
using velto::ToEuler;
using velto::Vector3;
using velto::Vector4;

}  // namespace SDKVelto
