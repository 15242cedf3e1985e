// The binding layer in one include, for the wrapper files of cpp/python/.
#pragma once

#include "platform/pyapi/args.h"
#include "platform/pyapi/class.h"
#include "platform/pyapi/convert.h"
#include "platform/pyapi/errors.h"
#include "platform/pyapi/function.h"
#include "platform/pyapi/gil.h"
#include "platform/pyapi/python_api.h"
#include "platform/pyapi/to_py.h"
