# Builds the management panel: type check, then the Vite bundle into OUT_DIR, then the stamp.
# Run with cmake -P so that each step's failure ends the build with its own output.
if(NOT EXISTS "${WEB_DIR}/node_modules/vite/bin/vite.js" OR NOT EXISTS "${WEB_DIR}/node_modules/typescript/bin/tsc")
  message(FATAL_ERROR "The panel's npm packages are missing in ${WEB_DIR}/node_modules: run scripts/setup (npm ci in web/).")
endif()
execute_process(
  COMMAND "${NODE}" "${WEB_DIR}/node_modules/typescript/bin/tsc" -p "${WEB_DIR}/mgnt"
  WORKING_DIRECTORY "${WEB_DIR}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "The management panel does not type-check (tsc exited with ${rc}).")
endif()
set(ENV{NODE_ENV} production)
set(ENV{TOLVA_MGNT_DIST_DIR} "${OUT_DIR}")
execute_process(
  COMMAND "${NODE}" "${WEB_DIR}/node_modules/vite/bin/vite.js" build mgnt --logLevel warn
  WORKING_DIRECTORY "${WEB_DIR}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "The management panel's build failed (vite exited with ${rc}).")
endif()
if(NOT EXISTS "${OUT_DIR}/index.html")
  message(FATAL_ERROR "The management panel's build left no ${OUT_DIR}/index.html.")
endif()
file(TOUCH "${STAMP}")
