#pragma once

// Expansion helpers for SessionOperations.def. A parameter list there is a
// sequence of (name, kind, type) triples, possibly empty; TAMSA_FOR_PARAMS
// applies macro(index, data, name, kind, type) to each triple in order,
// index counting from 0.

#include <boost/preprocessor/arithmetic/dec.hpp>
#include <boost/preprocessor/control/if.hpp>
#include <boost/preprocessor/punctuation/comma_if.hpp>
#include <boost/preprocessor/seq/for_each_i.hpp>
#include <boost/preprocessor/seq/variadic_seq_to_seq.hpp>
#include <boost/preprocessor/tuple/elem.hpp>
#include <boost/preprocessor/tuple/enum.hpp>

// A leading placeholder keeps the sequence non-empty for operations
// without parameters; it is skipped by its index.
#define TAMSA_FOR_PARAMS(macro, data, params) \
    BOOST_PP_SEQ_FOR_EACH_I(TAMSA_FOR_PARAM_, (macro, data), BOOST_PP_VARIADIC_SEQ_TO_SEQ((_, SKIP, void) params))
#define TAMSA_FOR_PARAM_(r, macroAndData, i, p)                                                          \
    TAMSA_FOR_PARAM_APPLY_(BOOST_PP_IF(i, BOOST_PP_TUPLE_ELEM(2, 0, macroAndData), TAMSA_PARAM_NOTHING_), \
                           BOOST_PP_DEC(i), BOOST_PP_TUPLE_ELEM(2, 1, macroAndData), BOOST_PP_TUPLE_ENUM(p))
// One more level, so that the macro sees the triple's tokens themselves and
// can stringize or paste them.
#define TAMSA_FOR_PARAM_APPLY_(macro, ...) macro(__VA_ARGS__)
#define TAMSA_PARAM_NOTHING_(i, data, name, kind, type)

// "type name, type name, ..."
#define TAMSA_PARAM_DECLS(params) TAMSA_FOR_PARAMS(TAMSA_PARAM_DECL_, ~, params)
#define TAMSA_PARAM_DECL_(i, data, name, kind, type) BOOST_PP_COMMA_IF(i) type name
// "type, type, ...": for bodies that read none of their arguments
#define TAMSA_PARAM_TYPES(params) TAMSA_FOR_PARAMS(TAMSA_PARAM_TYPE_, ~, params)
#define TAMSA_PARAM_TYPE_(i, data, name, kind, type) BOOST_PP_COMMA_IF(i) type
// ", type name, ..." after a leading handle
#define TAMSA_PARAM_DECLS_AFTER(params) TAMSA_FOR_PARAMS(TAMSA_PARAM_DECL_AFTER_, ~, params)
#define TAMSA_PARAM_DECL_AFTER_(i, data, name, kind, type) , type name
// ", type, ..." after a leading handle
#define TAMSA_PARAM_TYPES_AFTER(params) TAMSA_FOR_PARAMS(TAMSA_PARAM_TYPE_AFTER_, ~, params)
#define TAMSA_PARAM_TYPE_AFTER_(i, data, name, kind, type) , type
// "name, name, ..."
#define TAMSA_PARAM_NAMES(params) TAMSA_FOR_PARAMS(TAMSA_PARAM_NAME_, ~, params)
#define TAMSA_PARAM_NAME_(i, data, name, kind, type) BOOST_PP_COMMA_IF(i) name
