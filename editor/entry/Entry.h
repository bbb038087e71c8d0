#pragma once
// The record editor's entry logic, free of widgets: the field texts and states
// of the edit panel, their checks, and the conversion to and from record lines.

namespace tav {}  // namespace tav
