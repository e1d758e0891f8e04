# The front end (frontend/) is built with npm and Vite, and its build output is
# compiled into lumora_core_base: lumora-embed-frontend Brotli-compresses every
# file of the build output and writes an assembly file that pulls the streams in
# with .incbin, plus a C++ file with the tables that point at them.
#
# Chain: package-lock.json -> npm ci -> npm run build (when a front-end source
# changes) -> lumora-embed-frontend -> lumora_core_base.

find_program(LUMORA_NPM npm)
if(NOT LUMORA_NPM)
  message(FATAL_ERROR
    "npm was not found. The front end in frontend/ is built with Node.js 18 or newer and npm: "
    "run scripts/install-deps.sh (or install Debian's nodejs and npm) and configure again.")
endif()

pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
enable_language(ASM)

set(LUMORA_FRONTEND_DIR ${PROJECT_SOURCE_DIR}/frontend)
set(lumora_embed_dir ${PROJECT_BINARY_DIR}/frontend_embed)
# Each build folder gets its own Vite output, so builds of several presets
# (or several working copies of one) never overwrite each other's files.
set(LUMORA_FRONTEND_DIST ${PROJECT_BINARY_DIR}/frontend_dist)
# Scripts the window shell adds to every page of the application; their
# digests are the policy's global script hashes.
set(lumora_page_start_scripts ${PROJECT_SOURCE_DIR}/src/context/ipc_bridge.js)

file(GLOB_RECURSE lumora_frontend_sources CONFIGURE_DEPENDS
  ${LUMORA_FRONTEND_DIR}/src/*
  ${LUMORA_FRONTEND_DIR}/public/*)
list(APPEND lumora_frontend_sources
  ${LUMORA_FRONTEND_DIR}/index.html
  ${LUMORA_FRONTEND_DIR}/package.json
  ${LUMORA_FRONTEND_DIR}/tsconfig.json
  ${LUMORA_FRONTEND_DIR}/vite.config.ts)

# npm writes node_modules/.package-lock.json on every install, so a changed
# lock file (or a deleted node_modules) installs again.
add_custom_command(
  OUTPUT ${LUMORA_FRONTEND_DIR}/node_modules/.package-lock.json
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/npm-install-frontend.sh ${LUMORA_FRONTEND_DIR}
  WORKING_DIRECTORY ${LUMORA_FRONTEND_DIR}
  DEPENDS ${LUMORA_FRONTEND_DIR}/package-lock.json ${LUMORA_FRONTEND_DIR}/package.json
  COMMENT "Installing the front end's npm packages (npm ci)"
  VERBATIM)

# The brand mark and the ambient clip are drawn by the repository's own
# scripts into the build folder, which Vite copies next to the bundle.
find_program(LUMORA_NODE node REQUIRED)
find_program(LUMORA_FFMPEG ffmpeg)
if(NOT LUMORA_FFMPEG)
  message(FATAL_ERROR "ffmpeg was not found; run scripts/install-deps.sh and configure again.")
endif()
set(lumora_brand_scripts ${PROJECT_SOURCE_DIR}/scripts/brand-assets)
set(lumora_frontend_public ${PROJECT_BINARY_DIR}/frontend_public)
add_custom_command(
  OUTPUT ${lumora_frontend_public}/velloa-mark.png
  COMMAND ${CMAKE_COMMAND} -E make_directory ${lumora_frontend_public}
  COMMAND ${LUMORA_NODE} ${lumora_brand_scripts}/make-mark.mjs ${lumora_frontend_public}/velloa-mark.png
  DEPENDS ${lumora_brand_scripts}/make-mark.mjs
  COMMENT "Drawing the brand mark"
  VERBATIM)
add_custom_command(
  OUTPUT ${lumora_frontend_public}/ai-robot-ambient.mp4
  COMMAND ${CMAKE_COMMAND} -E make_directory ${lumora_frontend_public}
  COMMAND ${lumora_brand_scripts}/make-ambient.sh ${lumora_frontend_public}/ai-robot-ambient.mp4
  DEPENDS ${lumora_brand_scripts}/make-ambient.sh
  COMMENT "Rendering the ambient clip"
  VERBATIM)

# Vite empties its output folder and writes index.html on every build.
add_custom_command(
  OUTPUT ${LUMORA_FRONTEND_DIST}/index.html
  COMMAND ${CMAKE_COMMAND} -E env LUMORA_FRONTEND_PUBLIC=${lumora_frontend_public}
          ${LUMORA_NPM} run build --silent -- --logLevel warn --outDir ${LUMORA_FRONTEND_DIST} --emptyOutDir
  WORKING_DIRECTORY ${LUMORA_FRONTEND_DIR}
  DEPENDS ${lumora_frontend_sources} ${LUMORA_FRONTEND_DIR}/node_modules/.package-lock.json
          ${lumora_frontend_public}/velloa-mark.png ${lumora_frontend_public}/ai-robot-ambient.mp4
  COMMENT "Building the front end (tsc, vite build)"
  VERBATIM)

add_executable(lumora-embed-frontend ${PROJECT_SOURCE_DIR}/src/tools/embed_frontend.cpp)
target_include_directories(lumora-embed-frontend PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(lumora-embed-frontend PRIVATE PkgConfig::BROTLIENC OpenSSL::Crypto)

set(lumora_page_start_script_args)
foreach(script IN LISTS lumora_page_start_scripts)
  list(APPEND lumora_page_start_script_args --page-start-script ${script})
endforeach()

add_custom_command(
  OUTPUT ${lumora_embed_dir}/frontend_assets.S ${lumora_embed_dir}/frontend_assets.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${lumora_embed_dir}
  COMMAND lumora-embed-frontend --dist ${LUMORA_FRONTEND_DIST} --out ${lumora_embed_dir}
          ${lumora_page_start_script_args}
  DEPENDS lumora-embed-frontend ${LUMORA_FRONTEND_DIST}/index.html ${lumora_page_start_scripts}
  COMMENT "Embedding the front end's build output"
  VERBATIM)

target_sources(lumora_core_base PRIVATE ${lumora_embed_dir}/frontend_assets.S ${lumora_embed_dir}/frontend_assets.cpp)
target_link_libraries(lumora_core_base PUBLIC PkgConfig::BROTLIDEC)
