#pragma once
// A test file that shares its unity batch (cmake/brix.cmake brix_unity) with
// others keeps its own file-scope names in
//     namespace { namespace BRIX_UNITY_ID { ... }}
// The batch names BRIX_UNITY_ID after the file, so that two files of one
// batch may each define their own kCycle or fixture helper, and a using
// directive of one stops at its file's end; a file compiled on its own gets
// a second anonymous namespace.
#ifndef BRIX_UNITY_ID
#define BRIX_UNITY_ID
#endif
