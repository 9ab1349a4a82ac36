/* The object side of the Velmor host, as the module sees it: classes, objects,
 * symbols, atoms, messages, memory and the console.  These are the only
 * operations of libVelmorAPI that the module calls. */
#ifndef VELMOR_API_H
#define VELMOR_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VELMOR_BUILDING_HOST) && defined(_WIN32)
#define VELMOR_API __declspec(dllexport)
#elif defined(VELMOR_BUILDING_HOST)
#define VELMOR_API __attribute__((visibility("default")))
#elif defined(_WIN32)
#define VELMOR_API __declspec(dllimport)
#else
#define VELMOR_API
#endif

typedef int32_t vel_err; /* 0: no error */
enum { VEL_ERR_NONE = 0, VEL_ERR_GENERIC = -1, VEL_ERR_BADARG = -2 };

/* Argument type codes of class_new and class_addmethod (16-bit). */
typedef int16_t vel_argtype;
enum {
    VEL_ARG_END = 0,     /* ends an argument-type list */
    VEL_ARG_OPTSYM = 7,  /* one optional symbol */
    VEL_ARG_TYPED = 8,   /* a message taking a list of atoms */
    VEL_ARG_DIRECT = 9   /* called directly by the host, never as a message */
};

/* An interned name: one per distinct text, compared by identity. */
typedef struct vel_symbol {
    const char *s_name;
} vel_symbol;

typedef struct vel_class vel_class;

/* The header every host object starts with.  Modules never touch it. */
typedef struct vel_object {
    vel_class *o_class;
    uint64_t o_magic;
} vel_object;

/* Atom types. */
enum { VEL_ATOM_NONE = 0, VEL_ATOM_INT = 1, VEL_ATOM_FLOAT = 2, VEL_ATOM_SYMBOL = 3 };

/* One message argument. */
typedef struct vel_atom {
    int16_t a_type;
    union {
        int64_t w_int;
        double w_float;
        vel_symbol *w_sym;
    } a_w;
} vel_atom;

/* A method or class function, stored untyped and called by the host with the
 * signature its type code implies. */
typedef void (*vel_method)(void);

/* Signatures behind vel_method. */
typedef void *(*vel_new_fn)(vel_symbol *name);  /* new function, type code 7 */
typedef void (*vel_free_fn)(void *object);       /* free function */
typedef vel_err (*vel_typed_fn)(void *object, vel_symbol *message, int32_t argc,
                                vel_atom *argv); /* type code 8 */

VELMOR_API vel_symbol **common_symbols_gettable(void);
VELMOR_API vel_class *class_new(const char *name, vel_method newfn, vel_method freefn,
                                int64_t size, vel_method menufn, vel_argtype type, ...);
VELMOR_API vel_err class_addmethod(vel_class *c, vel_method m, const char *name,
                                   vel_argtype type, ...);
VELMOR_API vel_err class_register(vel_symbol *name_space, vel_class *c);
VELMOR_API void *object_alloc(vel_class *c);
VELMOR_API void object_free(void *object);
VELMOR_API void object_error(void *object, const char *text);
VELMOR_API vel_err object_method_typed(void *receiver, vel_symbol *message, int32_t argc,
                                       vel_atom *argv, vel_atom *result);
VELMOR_API vel_symbol *gensym(const char *text);
VELMOR_API void *sysmem_newptr(int64_t size);
VELMOR_API void *sysmem_newptrclear(int64_t size);
VELMOR_API void sysmem_freeptr(void *block);
VELMOR_API vel_err atom_setlong(vel_atom *a, int64_t value);
VELMOR_API vel_err atom_setfloat(vel_atom *a, double value);
VELMOR_API vel_err atom_setsym(vel_atom *a, vel_symbol *value);

/* Entry of the common-symbol table that stands for no name. */
#define VEL_SENTINEL_SYMBOL_INDEX 921

#ifdef __cplusplus
}
#endif

#endif
