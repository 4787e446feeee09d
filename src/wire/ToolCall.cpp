#include "wire/ToolCall.h"
