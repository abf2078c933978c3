/* Classifies every row of a CSV table with an exported header named `model` and prints what
 * `spiralnet predict --probabilities` prints for it: a header row, then each row's label and
 * its probabilities, each float in the fewest digits that read back to it (the shorter of the
 * fixed and the exponent form, fixed on a tie). The table's first model_N_FEATURES columns
 * are the features, in the model's order; the fields hold no quotes. Exits 3 when the header
 * reports a row's probabilities as not numbers. Built by the tests with the model's header on
 * the include path. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "model.h"

/* A CSV field, quoted when it holds a comma, a quote or a line break, or starts or ends with a space. */
static void put_field(const char *text) {
    const size_t length = strlen(text);
    const int plain = strpbrk(text, ",\"\r\n") == NULL && (length == 0 || (text[0] != ' ' && text[length - 1] != ' '));
    const char *c;
    if (plain) {
        fputs(text, stdout);
        return;
    }
    putchar('"');
    for (c = text; *c != '\0'; ++c) {
        if (*c == '"') putchar('"');
        putchar(*c);
    }
    putchar('"');
}

/* The digits and decimal exponent of the shortest decimal that reads back as value. */
static void shortest_digits(float value, char *digits, int *exponent) {
    char text[32];
    int precision;
    for (precision = 1; precision <= 9; ++precision) {
        snprintf(text, sizeof text, "%.*e", precision - 1, (double)value);
        if (strtof(text, NULL) == value) break;
    }
    {
        const char *e = strchr(text, 'e');
        const char *p;
        int n = 0;
        for (p = text; p < e; ++p) {
            if (*p >= '0' && *p <= '9') digits[n++] = *p;
        }
        while (n > 1 && digits[n - 1] == '0') --n;
        digits[n] = '\0';
        *exponent = atoi(e + 1);
    }
}

static void put_float(float value) {
    char digits[16], fixed[64], scientific[64];
    int exponent, n, i, at = 0;
    if (value == 0.0f) {
        fputs(value < 0.0f || 1.0f / value < 0.0f ? "-0" : "0", stdout);
        return;
    }
    if (value < 0.0f) {
        putchar('-');
        value = -value;
    }
    shortest_digits(value, digits, &exponent);
    n = (int)strlen(digits);
    if (n > 1) {
        snprintf(scientific, sizeof scientific, "%c.%se%c%02d", digits[0], digits + 1, exponent < 0 ? '-' : '+',
                 exponent < 0 ? -exponent : exponent);
    } else {
        snprintf(scientific, sizeof scientific, "%ce%c%02d", digits[0], exponent < 0 ? '-' : '+',
                 exponent < 0 ? -exponent : exponent);
    }
    if (exponent < 0) {
        fixed[at++] = '0';
        fixed[at++] = '.';
        for (i = 0; i < -exponent - 1; ++i) fixed[at++] = '0';
        for (i = 0; i < n; ++i) fixed[at++] = digits[i];
    } else {
        for (i = 0; i < n || i <= exponent; ++i) {
            if (i == exponent + 1) fixed[at++] = '.';
            fixed[at++] = i < n ? digits[i] : '0';
        }
    }
    fixed[at] = '\0';
    fputs(strlen(fixed) <= strlen(scientific) ? fixed : scientific, stdout);
}

int main(int argc, char **argv) {
    char line[65536];
    FILE *table;
    int c;
    if (argc != 2 || (table = fopen(argv[1], "r")) == NULL) return 2;
    if (fgets(line, sizeof line, table) == NULL) return 2;  /* the header row */
    put_field(model_label_name);
    for (c = 0; c < model_N_CLASSES; ++c) {
        char name[512];
        snprintf(name, sizeof name, "p(%s)", model_class_labels[c]);
        putchar(',');
        put_field(name);
    }
    putchar('\n');
    while (fgets(line, sizeof line, table) != NULL) {
        float features[model_N_FEATURES], probabilities[model_N_CLASSES];
        char *field = line;
        int predicted;
        for (c = 0; c < model_N_FEATURES; ++c) {
            features[c] = (float)strtod(field, &field);  /* to the nearest double, then float, as the tool reads */
            field += strcspn(field, ",") + 1;
        }
        predicted = model_predict(features, probabilities);
        if (predicted < 0) return 3;
        put_field(model_class_labels[predicted]);
        for (c = 0; c < model_N_CLASSES; ++c) {
            putchar(',');
            put_float(probabilities[c]);
        }
        putchar('\n');
    }
    fclose(table);
    return ferror(stdout) ? 1 : 0;
}
