# morv_oracle: what the tests and the fuzz targets both check runs with, built without GoogleTest:
# the models (models.h), the one child runner (child.h), and the comparisons with the one location
# mask (compare.h). Included by tests/CMakeLists.txt and fuzz/CMakeLists.txt.
add_library(morv_oracle STATIC
  ${CMAKE_CURRENT_LIST_DIR}/compare.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models.cpp
  ${CMAKE_CURRENT_LIST_DIR}/child.cpp)
target_include_directories(morv_oracle PUBLIC ${CMAKE_CURRENT_LIST_DIR})
