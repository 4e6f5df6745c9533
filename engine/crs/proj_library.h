// PROJ, loaded the first time a move needs it rather than when the program
// starts: a move that never changes or identifies a CRS (most turns and
// shifts) does not map PROJ and the libraries it brings (SQLite, a network
// stack, TLS), which would be most of its memory. Every call of the engine
// into PROJ goes through this table: proj().create(ctx, text) is PROJ's
// proj_create(ctx, text).
#pragma once

#include <proj.h>
#include <proj_experimental.h>

namespace tessvane::crs {

// The PROJ functions the engine calls, without their "proj_" prefix.
#define TESSVANE_PROJ_FUNCTIONS(F) \
    F(as_proj_string) \
    F(as_projjson) \
    F(as_wkt) \
    F(clone) \
    F(concatoperation_get_step) \
    F(concatoperation_get_step_count) \
    F(context_create) \
    F(context_destroy) \
    F(context_errno) \
    F(context_errno_string) \
    F(context_set_enable_network) \
    F(coordoperation_get_accuracy) \
    F(coordoperation_get_grid_used) \
    F(coordoperation_get_grid_used_count) \
    F(coordoperation_has_ballpark_transformation) \
    F(coordoperation_is_instantiable) \
    F(create) \
    F(create_compound_crs) \
    F(create_conversion_albers_equal_area) \
    F(create_conversion_lambert_conic_conformal_1sp) \
    F(create_conversion_lambert_conic_conformal_2sp) \
    F(create_conversion_polar_stereographic_variant_a) \
    F(create_conversion_polar_stereographic_variant_b) \
    F(create_conversion_transverse_mercator) \
    F(create_crs_to_crs_from_pj) \
    F(create_from_database) \
    F(create_geographic_crs) \
    F(create_geographic_crs_from_datum) \
    F(create_operation_factory_context) \
    F(create_operations) \
    F(create_projected_crs) \
    F(crs_alter_geodetic_crs) \
    F(crs_get_coordinate_system) \
    F(crs_get_datum_forced) \
    F(crs_get_geodetic_crs) \
    F(crs_get_sub_crs) \
    F(cs_get_axis_count) \
    F(cs_get_axis_info) \
    F(destroy) \
    F(dynamic_datum_get_frame_reference_epoch) \
    F(ellipsoid_get_parameters) \
    F(errno_reset) \
    F(get_ellipsoid) \
    F(get_id_auth_name) \
    F(get_id_code) \
    F(get_name) \
    F(get_source_crs) \
    F(get_type) \
    F(identify) \
    F(int_list_destroy) \
    F(is_crs) \
    F(is_equivalent_to_with_ctx) \
    F(list_destroy) \
    F(list_get) \
    F(list_get_count) \
    F(log_func) \
    F(log_level) \
    F(normalize_for_visualization) \
    F(operation_factory_context_destroy) \
    F(operation_factory_context_set_allow_ballpark_transformations) \
    F(operation_factory_context_set_area_of_interest) \
    F(operation_factory_context_set_grid_availability_use) \
    F(operation_factory_context_set_spatial_criterion) \
    F(prime_meridian_get_parameters) \
    F(trans_bounds) \
    F(trans_generic) \
    F(uom_get_info_from_database) \
    F(create_ellipsoidal_2D_cs) \
    F(create_cartesian_2D_cs) \
    F(crs_demote_to_2D) \
    F(crs_promote_to_3D) \
    /* end of the list */

struct ProjLibrary {
#define TESSVANE_PROJ_MEMBER(name) decltype(&::proj_##name) name = nullptr;
    TESSVANE_PROJ_FUNCTIONS(TESSVANE_PROJ_MEMBER)
#undef TESSVANE_PROJ_MEMBER
};

// The table, loaded on the first call from any thread. Throws Error
// (failed) naming the library when it cannot be loaded or lacks a function.
const ProjLibrary &proj();

}  // namespace tessvane::crs
