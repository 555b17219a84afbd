# Classification (PLS-DA): the library against scikit-learn on the wine data, the plans, the
# figures, predict, documents and bad input.
find_package(nlohmann_json REQUIRED)
latentix_test(plsda_test ${CMAKE_CURRENT_LIST_DIR}/plsda_test.cpp)
target_link_libraries(plsda_test PRIVATE latentix_analysis_static)
target_compile_definitions(plsda_test PRIVATE LATENTIX_WINE="${PROJECT_SOURCE_DIR}/data/wine.csv")

add_executable(plsda_dump ${CMAKE_CURRENT_LIST_DIR}/plsda_dump.cpp)
target_link_libraries(plsda_dump PRIVATE latentix_analysis nlohmann_json::nlohmann_json)
add_test(NAME plsda_against_scikit_learn
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/plsda_sklearn_check.py
          $<TARGET_FILE:plsda_dump> ${PROJECT_SOURCE_DIR}/data/wine.csv)

latentix_test(plsda_sweep_test ${CMAKE_CURRENT_LIST_DIR}/plsda_sweep_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/failing_heap.cpp)
target_link_libraries(plsda_sweep_test PRIVATE latentix_analysis_static)
target_compile_definitions(plsda_sweep_test PRIVATE LATENTIX_WINE="${PROJECT_SOURCE_DIR}/data/wine.csv")
